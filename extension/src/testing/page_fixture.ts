// A page for the page script's tests: a fresh jsdom document at a web address, its `PageAgent`, and
// helpers to run actions and read the snapshot.
import { JSDOM } from "jsdom";
import { PageAgent, type PageReply } from "../page/agent";

export interface Fixture {
  dom: JSDOM;
  doc: Document;
  win: Window & typeof globalThis;
  agent: PageAgent;
  run: (action: string, params?: Record<string, unknown>) => Promise<PageReply>;
  /** Runs an action that must succeed and returns its data. */
  ok: <T = Record<string, unknown>>(action: string, params?: Record<string, unknown>) => Promise<T>;
  /** Runs an action that must fail and returns its error. */
  error: (action: string, params?: Record<string, unknown>) => Promise<string>;
  snapshot: () => Promise<string>;
  /** The ref of the snapshot line that starts with `start` (after the ref), e.g. 'button "Send"'. */
  ref: (start: string) => Promise<string>;
  $: <T extends Element = HTMLElement>(selector: string) => T;
}

export function fixture(body: string, options: { url?: string; title?: string; refBase?: number } = {}): Fixture {
  const dom = new JSDOM(`<!doctype html><html><head><title>${options.title ?? "Test page"}</title></head><body>${body}</body></html>`, {
    url: options.url ?? "https://shop.test/form",
    pretendToBeVisual: true,
  });
  const win = dom.window as unknown as Window & typeof globalThis;
  const doc = win.document;
  const agent = new PageAgent(doc);
  const base = options.refBase ?? 1;
  const run = (action: string, params: Record<string, unknown> = {}) => agent.run(action, params, base);
  const ok = async <T>(action: string, params: Record<string, unknown> = {}): Promise<T> => {
    const reply = await run(action, params);
    if (!reply.ok) throw new Error(`${action} failed: ${reply.error}`);
    return reply.data as T;
  };
  const error = async (action: string, params: Record<string, unknown> = {}): Promise<string> => {
    const reply = await run(action, params);
    if (reply.ok) throw new Error(`${action} should have failed, answered ${JSON.stringify(reply.data)}`);
    return reply.error ?? "";
  };
  const snapshot = async () => (await ok<{ snapshot: string }>("snapshot")).snapshot;
  const ref = async (start: string) => {
    const line = (await snapshot()).split("\n").find((l) => l.replace(/^- \[e\d+\] /, "").startsWith(start));
    const match = line ? /^- \[(e\d+)\]/.exec(line) : null;
    if (!match) throw new Error(`no snapshot line starts with ${start}`);
    return match[1];
  };
  const $ = <T extends Element = HTMLElement>(selector: string): T => {
    const el = doc.querySelector(selector);
    if (!el) throw new Error(`no ${selector} in the fixture`);
    return el as T;
  };
  return { dom, doc, win, agent, run, ok, error, snapshot, ref, $ };
}

/**
 * Gives the document a layout: the root gets the viewport's size (1024×768) and each listed element the
 * rectangle [left, top, width, height]; every other element a small box at the top.
 */
export function layout(f: Fixture, rects: Record<string, [number, number, number, number]>): void {
  const boxes = new Map<Element, [number, number, number, number]>();
  for (const [selector, rect] of Object.entries(rects)) for (const el of Array.from(f.doc.querySelectorAll(selector))) boxes.set(el, rect);
  const proto = f.win.Element.prototype;
  proto.getBoundingClientRect = function (this: Element) {
    const [left, top, width, height] = this === f.doc.documentElement ? [0, 0, 1024, 768] : (boxes.get(this) ?? [0, 0, 10, 10]);
    return { left, top, width, height, right: left + width, bottom: top + height, x: left, y: top, toJSON: () => ({}) } as DOMRect;
  };
}
