// The browser's debugging protocol, for the two things no page script can do: give a file input a file
// from disk, and run code on a page whose content security policy forbids it. The extension attaches
// only for the one call and detaches at once.
import { ActionError, messageOf } from "../shared/errors";

type Send = <T = Record<string, unknown>>(method: string, params?: object) => Promise<T>;

async function withDebugger<T>(tabId: number, work: (send: Send) => Promise<T>): Promise<T> {
  const target = { tabId };
  try {
    await chrome.debugger.attach(target, "1.3");
  } catch (error) {
    throw new ActionError(`cannot attach to the page: ${messageOf(error)}`);
  }
  try {
    const send: Send = (method, params) => chrome.debugger.sendCommand(target, method, params) as Promise<never>;
    return await work(send);
  } finally {
    await chrome.debugger.detach(target).catch(() => undefined);
  }
}

interface RemoteObject {
  type?: string;
  value?: unknown;
  objectId?: string;
  description?: string;
}

interface EvaluateReply {
  result?: RemoteObject;
  exceptionDetails?: { text?: string; exception?: RemoteObject };
}

function exceptionText(details: NonNullable<EvaluateReply["exceptionDetails"]>): string {
  return details.exception?.description?.split("\n")[0] || details.text || "exception";
}

/** Evaluates code in the page's own world through the debugging protocol (which no CSP limits). */
export async function evaluateWithDebugger(tabId: number, code: string): Promise<unknown> {
  return withDebugger(tabId, async (send) => {
    const run = (expression: string): Promise<EvaluateReply> =>
      send<EvaluateReply>("Runtime.evaluate", {
        expression,
        awaitPromise: true,
        returnByValue: true,
        userGesture: true,
      });
    let reply = await run(code);
    if (reply.exceptionDetails && /^SyntaxError/.test(exceptionText(reply.exceptionDetails)))
      reply = await run(`(async () => {\n${code}\n})()`);
    if (reply.exceptionDetails) throw new ActionError(`the script failed: ${exceptionText(reply.exceptionDetails)}`);
    return reply.result?.value ?? null;
  });
}

/** Gives the file input that carries `data-kivo-upload="marker"` the file at `path`. */
export async function setInputFile(tabId: number, marker: string, path: string): Promise<void> {
  const find = `(() => {
    const selector = '[data-kivo-upload=${JSON.stringify(marker)}]';
    const search = (root) => {
      const direct = root.querySelector(selector);
      if (direct) return direct;
      for (const el of root.querySelectorAll("*")) {
        if (el.shadowRoot) { const found = search(el.shadowRoot); if (found) return found; }
        if (el.localName === "iframe" || el.localName === "frame") {
          let doc = null;
          try { doc = el.contentDocument; } catch {}
          if (doc) { const found = search(doc); if (found) return found; }
        }
      }
      return null;
    };
    return search(document);
  })()`;
  await withDebugger(tabId, async (send) => {
    const found = await send<EvaluateReply>("Runtime.evaluate", { expression: find, returnByValue: false });
    const objectId = found.result?.objectId;
    if (!objectId) throw new ActionError("the file input left the page before the file could be set");
    await send("DOM.setFileInputFiles", { files: [path], objectId });
  });
}
