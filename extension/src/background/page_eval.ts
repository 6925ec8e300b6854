// Code of kivo's model, run in the page's own world. `evaluateInPage` is handed to the browser as it is
// and runs inside the page, so it uses nothing from outside its own body.

export type EvalOutcome = { ok: true; value: unknown } | { ok: false; error: string; blocked?: boolean };

/** The largest result (as JSON text) handed back. */
export const EVAL_RESULT_MAX = 1_000_000;

/**
 * Evaluates `code` as a script and returns its completion value; code with a top-level `return` or
 * `await` runs as the body of an async function. A returned promise is awaited. The value comes back as
 * JSON: elements become a short description, functions and undefined become null. `blocked` says the
 * page's content security policy forbids evaluating code.
 */
export async function evaluateInPage(code: string, maxLength: number): Promise<EvalOutcome> {
  const evaluate = globalThis.eval;
  const describeError = (error: unknown): string => {
    if (error instanceof Error) return `${error.name}: ${error.message}`;
    try {
      return `threw ${JSON.stringify(error)}`;
    } catch {
      return `threw ${String(error)}`;
    }
  };
  let value: unknown;
  try {
    try {
      value = evaluate(code);
    } catch (error) {
      if (!(error instanceof SyntaxError)) throw error;
      value = evaluate(`(async () => {\n${code}\n})()`);
    }
    value = await value;
  } catch (error) {
    if (error instanceof EvalError && /unsafe-eval|Content Security Policy/i.test(error.message))
      return { ok: false, blocked: true, error: error.message };
    return { ok: false, error: `the script failed: ${describeError(error)}` };
  }
  const seen = new WeakSet<object>();
  const describeNode = (node: Node): string => {
    if (node.nodeType !== 1) return node.nodeName;
    const el = node as Element;
    const id = el.id ? `#${el.id}` : "";
    const classes = typeof el.className === "string" && el.className.trim() ? `.${el.className.trim().split(/\s+/).join(".")}` : "";
    return `<${el.localName}${id}${classes}>`;
  };
  let text: string | undefined;
  try {
    text = JSON.stringify(value, (_key, item: unknown) => {
      if (typeof item === "bigint") return item.toString();
      if (typeof item === "function" || typeof item === "symbol") return null;
      if (item && typeof item === "object") {
        if (typeof Node === "function" && item instanceof Node) return describeNode(item);
        if (seen.has(item)) return "[circular]";
        seen.add(item);
        if (item instanceof Map) return Object.fromEntries(item);
        if (item instanceof Set) return Array.from(item);
        if (typeof NodeList === "function" && (item instanceof NodeList || item instanceof HTMLCollection))
          return Array.from(item as ArrayLike<Node>);
      }
      return item;
    });
  } catch (error) {
    return { ok: false, error: `the result cannot be turned into JSON: ${describeError(error)}` };
  }
  if (text === undefined) return { ok: true, value: null };
  if (text.length > maxLength)
    return { ok: false, error: `the result is too large (${text.length} characters of JSON): return less` };
  return { ok: true, value: JSON.parse(text) };
}
