import { describe, expect, it } from "vitest";
import { evaluateInPage } from "./page_eval";

describe("code run in the page", () => {
  const cases: [string, string, unknown][] = [
    ["an expression", "1 + 2", 3],
    ["the last statement's value", "const a = [1, 2]; a.map((x) => x * 2)", [2, 4]],
    ["a body with return", "const n = 4;\nreturn { n, square: n * n };", { n: 4, square: 16 }],
    ["a body with await", "const v = await Promise.resolve('later'); return v;", "later"],
    ["a promise", "Promise.resolve({ ok: true })", { ok: true }],
    ["undefined as null", "undefined", null],
    ["a function as null", "() => 1", null],
    ["a big integer as text", "10n ** 20n", "100000000000000000000"],
    ["a map and a set", "[new Map([['a', 1]]), new Set([1, 1, 2])]", [{ a: 1 }, [1, 2]]],
    ["an element as a short description", "document.body.innerHTML = '<p id=\"x\" class=\"a b\">t</p>'; document.getElementById('x')", "<p#x.a.b>"],
    ["elements of a query", "document.body.innerHTML = '<i></i><i></i>'; document.querySelectorAll('i')", ["<i>", "<i>"]],
    ["a circular object without failing", "const o = { name: 'o' }; o.self = o; o", { name: "o", self: "[circular]" }],
  ];
  it.each(cases)("returns %s", async (_what, code, value) => {
    expect(await evaluateInPage(code, 1_000_000)).toEqual({ ok: true, value });
  });

  const failures: [string, string, string][] = [
    ["a throw", "throw new RangeError('too far')", "the script failed: RangeError: too far"],
    ["a rejected promise", "Promise.reject(new Error('no'))", "the script failed: Error: no"],
    ["a thrown value", "throw { code: 1 }", 'the script failed: threw {"code":1}'],
    ["a syntax error", "return )(", "the script failed: SyntaxError"],
    ["a result too large", "'x'.repeat(200)", "the result is too large (202 characters of JSON): return less"],
  ];
  it.each(failures)("reports %s", async (_what, code, message) => {
    const outcome = await evaluateInPage(code, 100);
    expect(outcome.ok).toBe(false);
    expect(outcome.ok === false && outcome.error.startsWith(message)).toBe(true);
    expect(outcome.ok === false && outcome.blocked).toBeFalsy();
  });

  it("says when the page forbids evaluating code, so the extension can take the other way", async () => {
    const original = globalThis.eval;
    globalThis.eval = () => {
      throw new EvalError("Refused to evaluate a string as JavaScript because 'unsafe-eval' is not an allowed source");
    };
    try {
      expect(await evaluateInPage("1", 100)).toMatchObject({ ok: false, blocked: true });
    } finally {
      globalThis.eval = original;
    }
  });
});
