// Calls into the page: the extension's page script in its isolated world, and code of kivo's model in
// the page's own world.
import { ActionError, messageOf } from "../shared/errors";
import type { PageReply } from "../page/agent";

const PAGE_SCRIPT = "page.js";
const REF_KEY = "refBases";

/**
 * Addresses the browser lets no extension script, and local files, which the extension never reads (the
 * folders the user allowed kivo are kivo's to check, not the browser's).
 */
export function unscriptable(url: string | undefined): boolean {
  if (!url) return false;
  return /^(chrome|chrome-extension|chrome-untrusted|devtools|edge|view-source|about|chrome-search|chrome-error|file|filesystem):/i.test(url) ||
    /^https:\/\/chromewebstore\.google\.com\//i.test(url) ||
    /^https:\/\/chrome\.google\.com\/webstore/i.test(url);
}

export function unscriptableMessage(url: string): string {
  if (/^about:blank/i.test(url)) return "the tab shows an empty page (about:blank): navigate to a web address first";
  if (/^(file|filesystem):/i.test(url)) return `the extension does not read local files (${url}): only web pages`;
  return `the browser does not let extensions into this page (${url}): navigate to a web page first`;
}

/** Turns the browser's refusal to run a script into a message for kivo's model. */
export function scriptError(error: unknown, tab: chrome.tabs.Tab): ActionError {
  const message = messageOf(error);
  if (/No tab with id/i.test(message)) return new ActionError(`no tab with id ${tab.id}: it may have been closed`);
  if (/Cannot access|cannot be scripted|permission/i.test(message)) {
    const url = tab.url || tab.pendingUrl || "";
    if (/^chrome-error:/.test(url) || tab.status === "complete")
      return new ActionError(`cannot read or act on this page (${url}): ${message}`);
  }
  if (/Frame with ID 0 was removed|frame was removed|No frame with id/i.test(message))
    return new ActionError("the page changed while the action ran: take a new snapshot");
  if (/error page/i.test(message)) return new ActionError(`the tab shows an error page: ${message}`);
  return new ActionError(`could not run in the page: ${message}`);
}

/** The ref numbering of each tab, so refs of a new document go on from those of the last. */
class RefBases {
  private bases: Record<string, number> | null = null;

  private async all(): Promise<Record<string, number>> {
    if (!this.bases) {
      const stored = await chrome.storage.session.get(REF_KEY).catch(() => ({}) as Record<string, unknown>);
      const value = stored[REF_KEY];
      this.bases = value && typeof value === "object" ? { ...(value as Record<string, number>) } : {};
    }
    return this.bases;
  }

  async get(tabId: number): Promise<number> {
    return (await this.all())[tabId] ?? 1;
  }

  async note(tabId: number, next: number): Promise<void> {
    const bases = await this.all();
    if (!(next > (bases[tabId] ?? 1))) return;
    bases[tabId] = next;
    await chrome.storage.session.set({ [REF_KEY]: bases }).catch(() => undefined);
  }

  async forget(tabId: number): Promise<void> {
    const bases = await this.all();
    if (!(tabId in bases)) return;
    delete bases[tabId];
    await chrome.storage.session.set({ [REF_KEY]: bases }).catch(() => undefined);
  }
}

export const refBases = new RefBases();

function callAgent(action: string, params: unknown, base: number): Promise<PageReply> | { missing: true } {
  const agent = (globalThis as { __kivoPage?: { run: (a: string, p: unknown, b: number) => Promise<PageReply> } })
    .__kivoPage;
  return agent ? agent.run(action, params, base) : { missing: true };
}

async function runAgent(tabId: number, action: string, params: unknown, base: number): Promise<unknown> {
  const [result] = await chrome.scripting.executeScript({
    target: { tabId, frameIds: [0] },
    func: callAgent,
    args: [action, params ?? {}, base],
  });
  return result?.result;
}

/** Runs a page action in a tab and returns its data, or throws its plain error. */
export async function callPage(tab: chrome.tabs.Tab, action: string, params: unknown): Promise<unknown> {
  const tabId = tab.id!;
  const url = tab.url || tab.pendingUrl || "";
  if (unscriptable(url)) throw new ActionError(unscriptableMessage(url));
  const base = await refBases.get(tabId);
  let reply: unknown;
  try {
    reply = await runAgent(tabId, action, params, base);
    if (!reply || (reply as { missing?: boolean }).missing) {
      await chrome.scripting.executeScript({ target: { tabId, frameIds: [0] }, files: [PAGE_SCRIPT] });
      reply = await runAgent(tabId, action, params, base);
    }
  } catch (error) {
    throw scriptError(error, tab);
  }
  if (!reply || typeof reply !== "object" || !("ok" in reply))
    throw new ActionError("the page did not answer: it may still be loading; try again");
  const page = reply as PageReply;
  if (typeof page.next_ref === "number") await refBases.note(tabId, page.next_ref);
  if (!page.ok) throw new ActionError(page.error || "the action failed in the page");
  return page.data;
}
