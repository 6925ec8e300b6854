// What the extension does for each action kivo sends. Every handler takes the command's params and
// returns the reply's data, or throws an `ActionError` with the plain message kivo's model reads.
import { ActionError, messageOf } from "../shared/errors";
import { pageLine } from "../shared/text";
import {
  optionalBool,
  optionalInt,
  optionalTabId,
  optionalText,
  requireInt,
  requireText,
  requireTextList,
  type Params,
} from "../shared/params";
import { evaluateWithDebugger, setInputFile } from "./devtools";
import { NavigationWatch } from "./navigation";
import { callPage, refBases, unscriptable, unscriptableMessage } from "./page_calls";
import { EVAL_RESULT_MAX, evaluateInPage, type EvalOutcome } from "./page_eval";
import { TabTracker } from "./tabs";
import { searchUrl } from "./web_search";

export type Handler = (params: Params) => Promise<unknown>;

/** How long an action waits for a navigation it may have started (a link click, Enter in a form). */
export const NAVIGATION_GRACE_MS = 250;
/** How long a navigation that a followed link or a submitted form announced has to begin. */
const EXPECTED_NAVIGATION_START_MS = 3_000;
/** How long a navigation has to begin after the browser was asked for it. */
const NAVIGATION_START_MS = 5_000;
const OPEN_TABS_MAX = 20;
const SEARCH_TAB_TIMEOUT_MS = 10_000;
const WAIT_MAX_MS = 20_000;

export const tabs = new TabTracker();

/**
 * A web address from what the model wrote: a scheme is added where it is missing. Only web pages (http and
 * https) are opened, and a blank page where `blank` allows it: a local file or one of the browser's own
 * pages would let kivo's model read what the user's folders do not allow.
 */
export function normalizeUrl(raw: string, blank = false): string {
  const text = raw.trim();
  if (text === "") throw new ActionError('"url" must not be empty');
  let candidate = text;
  if (/^(localhost|\d{1,3}(\.\d{1,3}){3}|\[[0-9a-f:]+\])(:\d+)?([/?#]|$)/i.test(text)) candidate = `http://${text}`;
  else if (text.startsWith("//")) candidate = `https:${text}`;
  else if (!/^[a-z][a-z0-9+.-]*:/i.test(text) || /^[^\s/:]+\.[^\s/:]+:\d+([/?#]|$)/.test(text)) {
    if (!/^[^\s/]+\.[^\s/]+/.test(text)) throw new ActionError(`"${raw}" is not a web address`);
    candidate = `https://${text}`;
  }
  let url: URL;
  try {
    url = new URL(candidate);
  } catch {
    throw new ActionError(`"${raw}" is not a valid address`);
  }
  if (blank && url.href === "about:blank") return url.href;
  if (url.protocol !== "http:" && url.protocol !== "https:")
    throw new ActionError(`only web addresses (http:// or https://) can be opened, not "${cut(pageLine(text), 100)}"`);
  return url.href;
}

export function isAbsolutePath(path: string): boolean {
  return path.startsWith("/") || /^[A-Za-z]:[\\/]/.test(path) || path.startsWith("\\\\");
}

function page(tab: chrome.tabs.Tab): { tab_id: number; url: string; title: string } {
  return { tab_id: tab.id!, url: tab.url || tab.pendingUrl || "", title: pageLine(tab.title ?? "") };
}

function cut(text: string, max: number): string {
  const chars = Array.from(text);
  return chars.length <= max ? text : chars.slice(0, max).join("") + "…";
}

function checkWait(wait: string): void {
  if (wait !== "load" && wait !== "domcontentloaded" && wait !== "networkidle")
    throw new ActionError('"wait" must be "load", "domcontentloaded" or "networkidle"');
}

/** Waits for the page a watched navigation brings (load, domcontentloaded or networkidle). */
async function loaded(watch: NavigationWatch, tabId: number, url: string, wait = "load"): Promise<object> {
  const settled = await watch.settle(NAVIGATION_START_MS, wait === "domcontentloaded" ? "domcontentloaded" : "load");
  if (settled.download) {
    const now = await chrome.tabs.get(tabId).catch(() => null);
    const shown = now ? `; the tab still shows ${now.url || now.pendingUrl || "an empty page"}` : "";
    throw new ActionError(`${url} did not open a page: the browser took it as a download (or the server sent nothing to show)${shown}`);
  }
  if (settled.closed) throw new ActionError("the tab was closed while the page loaded");
  if (settled.error) throw new ActionError(`could not open ${url}: ${settled.error}`);
  let tab = await tabs.get(tabId);
  if (wait === "networkidle" && settled.loaded) {
    await callPage(tab, "network_idle", { timeout_ms: 5000 }).catch(() => undefined);
    tab = await tabs.get(tabId);
  }
  return settled.loaded ? page(tab) : { ...page(tab), loaded: false };
}

/** Loads an address in a tab and waits for the page. */
async function navigateTab(tabId: number, url: string, wait = "load"): Promise<object> {
  checkWait(wait);
  const watch = new NavigationWatch(tabId);
  try {
    await chrome.tabs.update(tabId, { url });
  } catch (error) {
    throw new ActionError(`cannot open ${url}: ${messageOf(error)}`);
  }
  return loaded(watch, tabId, url, wait);
}

/** Opens a tab at an address beside `near` and waits for the page; the tab is made current when active. */
async function openTabAt(url: string, active: boolean, near: chrome.tabs.Tab | null): Promise<{ tab: chrome.tabs.Tab; page: Promise<object> }> {
  const watch = new NavigationWatch();
  const placement = near ? { windowId: near.windowId, index: near.index + 1 } : {};
  let tab: chrome.tabs.Tab;
  try {
    tab = await chrome.tabs.create({ url, active, ...placement });
  } catch {
    // The tab beside it may be in a window that takes no new tabs (a popup): open one anywhere.
    tab = await chrome.tabs.create({ url, active }).catch((error: unknown) => {
      throw new ActionError(`could not open a tab: ${messageOf(error)}`);
    });
  }
  watch.tabId = tab.id;
  if (active) await tabs.setCurrent(tab.id!);
  if (url === "about:blank") return { tab, page: Promise.resolve(page(tab)) };
  return { tab, page: loaded(watch, tab.id!, url) };
}

/** Runs a history move or reload and waits for the page it brings. */
async function moveInHistory(params: Params, move: (tab: chrome.tabs.Tab) => Promise<void>): Promise<object> {
  const tab = await tabs.resolve(params);
  const watch = new NavigationWatch(tab.id!);
  await move(tab);
  const settled = await watch.settle(NAVIGATION_START_MS);
  if (settled.closed) throw new ActionError("the tab was closed while the page loaded");
  if (settled.error) throw new ActionError(`the page failed to load: ${settled.error}`);
  return page(await tabs.get(tab.id!));
}

/** Back (-1) or forward (1) by one page: through the page's own history, else the browser's. */
async function historyStep(tab: chrome.tabs.Tab, step: -1 | 1): Promise<void> {
  const url = tab.url || tab.pendingUrl || "";
  if (!unscriptable(url)) {
    const moved = (await callPage(tab, "history", { step }).catch(() => ({ moved: false }))) as { moved: boolean };
    if (moved.moved) return;
  }
  try {
    await (step < 0 ? chrome.tabs.goBack(tab.id!) : chrome.tabs.goForward(tab.id!));
  } catch {
    throw new ActionError(step < 0 ? "there is no earlier page in this tab's history" : "there is no later page in this tab's history");
  }
}

/**
 * Runs a page action that may start a navigation, and reports it: "navigated" true (with the new page's
 * address) once the new page has loaded, a script changed the page's history, or a form the action sent
 * inside a frame of the page has brought the frame's new page.
 */
async function watchingNavigation(tab: chrome.tabs.Tab, run: () => Promise<unknown>): Promise<object> {
  const watch = new NavigationWatch(tab.id!);
  let data: Record<string, unknown>;
  try {
    const reply = await run();
    data = reply && typeof reply === "object" ? { ...(reply as Record<string, unknown>) } : {};
  } catch (error) {
    const settled = await watch.settle(NAVIGATION_GRACE_MS);
    if (!settled.navigated) throw error;
    return { navigated: true, ...page(await tabs.get(tab.id!)) };
  }
  // The page saw a link followed or a form submitted: the navigation is on its way, give it time to start.
  const expected = data.expects_navigation === true;
  const inFrame = data.expects_frame_navigation === true;
  delete data.expects_navigation;
  delete data.expects_frame_navigation;
  const settled = await watch.settle(expected ? EXPECTED_NAVIGATION_START_MS : NAVIGATION_GRACE_MS, "load", undefined, inFrame);
  if (!settled.navigated || settled.closed) return { ...data, navigated: false };
  const now = await tabs.get(tab.id!);
  return {
    ...data,
    navigated: true,
    url: now.url ?? "",
    title: now.title ?? "",
    ...(settled.error ? { error_page: settled.error } : {}),
  };
}

async function pageAction(params: Params, action: string, pageParams: Params = params): Promise<unknown> {
  const tab = await tabs.resolve(params);
  return callPage(tab, action, pageParams);
}

async function currentOrNull(): Promise<chrome.tabs.Tab | null> {
  return tabs.currentTab().catch(() => null);
}

function sleep(ms: number): Promise<void> {
  return new Promise((resolve) => setTimeout(resolve, ms));
}

function withTimeout<T>(work: Promise<T>, ms: number, message: string): Promise<T> {
  let timer: ReturnType<typeof setTimeout> | undefined;
  const timeout = new Promise<never>((_, reject) => {
    timer = setTimeout(() => reject(new ActionError(message)), ms);
  });
  return Promise.race([work, timeout]).finally(() => clearTimeout(timer));
}

async function snapshot(params: Params): Promise<unknown> {
  const tab = await tabs.resolve(params);
  const url = tab.url || tab.pendingUrl || "";
  const list = await tabs.list();
  if (unscriptable(url)) {
    const text = /^about:blank/i.test(url) ? "" : `- text: "${unscriptableMessage(url)}"`;
    return { ...page(tab), snapshot: text, scroll: { x: 0, y: 0, maxY: 0 }, tabs: list };
  }
  const max = optionalInt(params, "max_elements", 1);
  const data = (await callPage(tab, "snapshot", { max_elements: max })) as object;
  return { ...data, tab_id: tab.id, tabs: list };
}

async function newTab(params: Params): Promise<unknown> {
  const raw = optionalText(params, "url");
  const url = raw && raw.trim() !== "" ? normalizeUrl(raw, true) : "about:blank";
  return (await openTabAt(url, true, await currentOrNull())).page;
}

async function closeTab(params: Params): Promise<unknown> {
  const tabId = optionalTabId(params) ?? (await tabs.currentTab()).id!;
  const tab = await tabs.get(tabId);
  // Closing the browser's last tab would end the browser, and with it this extension's connection.
  const all = await chrome.tabs.query({});
  if (all.length <= 1) await chrome.tabs.create({ url: "about:blank", windowId: tab.windowId, active: false });
  try {
    await chrome.tabs.remove(tabId);
  } catch (error) {
    throw new ActionError(`could not close tab ${tabId}: ${messageOf(error)}`);
  }
  await tabs.forget(tabId);
  await refBases.forget(tabId);
  return { closed_tab_id: tabId };
}

async function switchTab(params: Params): Promise<unknown> {
  const tabId = requireInt(params, "tab_id", "switch_tab");
  const tab = await tabs.get(tabId);
  await chrome.tabs.update(tabId, { active: true });
  await chrome.windows.update(tab.windowId, { focused: true }).catch(() => undefined);
  await tabs.setCurrent(tabId);
  return page(await tabs.get(tabId));
}

async function openTabs(params: Params): Promise<unknown> {
  const urls = requireTextList(params, "urls", "open_tabs");
  if (urls.length > OPEN_TABS_MAX) throw new ActionError(`open_tabs opens at most ${OPEN_TABS_MAX} tabs at once`);
  const near = await currentOrNull();
  const opened = await Promise.all(
    urls.map(async (raw, n) => {
      let url: string;
      try {
        url = normalizeUrl(raw);
      } catch (error) {
        return { url: raw, error: messageOf(error) };
      }
      let tab: chrome.tabs.Tab | undefined;
      try {
        const started = await openTabAt(url, false, near ? { ...near, index: near.index + n } : null);
        tab = started.tab;
        const loadedPage = (await started.page) as { tab_id: number; url: string; title: string };
        return { tab_id: loadedPage.tab_id, title: loadedPage.title, url: loadedPage.url };
      } catch (error) {
        return { ...(tab?.id !== undefined ? { tab_id: tab.id } : {}), title: "", url, error: messageOf(error) };
      }
    }),
  );
  return { tabs: opened };
}

async function searchTabs(params: Params): Promise<unknown> {
  const query = requireText(params, "query", "search_tabs");
  let ids: number[];
  let everyTab = false;
  if (params.tab_ids === undefined || params.tab_ids === null) {
    everyTab = true;
    ids = (await tabs.list()).filter((tab) => !unscriptable(tab.url)).map((tab) => tab.tab_id);
  } else {
    const list = params.tab_ids;
    if (!Array.isArray(list) || list.some((id) => !Number.isInteger(id)))
      throw new ActionError('"tab_ids" must be a list of tab ids');
    ids = list as number[];
  }
  const results = await Promise.all(
    ids.map(async (tabId) => {
      let tab: chrome.tabs.Tab;
      try {
        tab = await tabs.get(tabId);
      } catch (error) {
        return { tab_id: tabId, title: "", url: "", error: messageOf(error) };
      }
      const entry = page(tab);
      try {
        const found = (await withTimeout(
          callPage(tab, "find", { query }),
          SEARCH_TAB_TIMEOUT_MS,
          `the tab did not answer within ${SEARCH_TAB_TIMEOUT_MS / 1000} s`,
        )) as { matches: unknown[]; total: number };
        return { ...entry, matches: found.matches, total: found.total };
      } catch (error) {
        return { ...entry, error: messageOf(error) };
      }
    }),
  );
  return { results, ...(everyTab ? { all_tabs: true } : {}) };
}

async function webSearch(params: Params): Promise<unknown> {
  const { url, query } = searchUrl(params);
  let tabId: number;
  if (optionalBool(params, "new_tab") === true) {
    const opened = await openTabAt(url, true, await currentOrNull());
    tabId = opened.tab.id!;
    await opened.page;
  } else {
    tabId = (await tabs.resolve(params)).id!;
    await navigateTab(tabId, url);
  }
  const tab = await tabs.get(tabId);
  const text = (await callPage(tab, "get_text", { offset: 0 })) as { text: string; total_length: number };
  return { ...page(tab), text: text.text, total_length: text.total_length, offset: 0, query };
}

async function evaluate(params: Params): Promise<unknown> {
  const code = requireText(params, "code", "eval");
  const tab = await tabs.resolve(params);
  const url = tab.url || tab.pendingUrl || "";
  if (unscriptable(url)) throw new ActionError(unscriptableMessage(url));
  let outcome: EvalOutcome | undefined;
  try {
    const [result] = await chrome.scripting.executeScript({
      target: { tabId: tab.id!, frameIds: [0] },
      world: "MAIN",
      func: evaluateInPage,
      args: [code, EVAL_RESULT_MAX],
    });
    outcome = result?.result as EvalOutcome | undefined;
  } catch (error) {
    throw new ActionError(`could not run the script in the page: ${messageOf(error)}`);
  }
  if (!outcome) throw new ActionError("the page did not answer");
  if (outcome.ok) return { result: outcome.value };
  if (!outcome.blocked) throw new ActionError(outcome.error);
  // The page's content security policy forbids evaluating code from its own scripts.
  return { result: await evaluateWithDebugger(tab.id!, code) };
}

async function wait(params: Params): Promise<unknown> {
  const ms = optionalInt(params, "ms", 0);
  const selector = optionalText(params, "for_selector");
  if (selector !== undefined && selector.trim() !== "") {
    const tab = await tabs.resolve(params);
    return callPage(tab, "wait_for", { selector, timeout_ms: ms });
  }
  const waited = Math.min(ms ?? 1000, WAIT_MAX_MS);
  await sleep(waited);
  return { waited_ms: waited };
}

async function uploadFile(params: Params): Promise<unknown> {
  if (params.ref === undefined || params.ref === null) throw new ActionError('upload_file needs "ref"');
  const path = requireText(params, "path", "upload_file");
  if (!isAbsolutePath(path)) throw new ActionError(`"path" must be an absolute path: ${path}`);
  const tab = await tabs.resolve(params);
  const marker = crypto.randomUUID();
  await callPage(tab, "mark_upload", { ref: params.ref, marker });
  try {
    await setInputFile(tab.id!, marker, path);
  } catch (error) {
    await callPage(tab, "upload_result", { marker }).catch(() => undefined);
    throw error;
  }
  const result = (await callPage(tab, "upload_result", { marker })) as { files: unknown[] };
  if (result.files.length === 0) throw new ActionError(`the file input did not take ${path}`);
  return result;
}

/** Every action kivo may send, by name. */
export const ACTIONS: Record<string, Handler> = {
  snapshot,
  list_tabs: async () => ({ tabs: await tabs.list() }),
  new_tab: newTab,
  close_tab: closeTab,
  switch_tab: switchTab,
  open_tabs: openTabs,
  navigate: async (params) => {
    const url = normalizeUrl(requireText(params, "url", "navigate"));
    const wait = optionalText(params, "wait") ?? "load";
    const tab = await tabs.resolve(params);
    return navigateTab(tab.id!, url, wait);
  },
  go_back: (params) => moveInHistory(params, (tab) => historyStep(tab, -1)),
  go_forward: (params) => moveInHistory(params, (tab) => historyStep(tab, 1)),
  reload: (params) => moveInHistory(params, (tab) => chrome.tabs.reload(tab.id!)),
  click: async (params) => {
    const tab = await tabs.resolve(params);
    const data = (await watchingNavigation(tab, () => callPage(tab, "click", params))) as Record<string, unknown>;
    const { open_url: openUrl, ...rest } = data;
    if (typeof openUrl === "string") {
      // A link for a new tab opens beside this one, in the background: commands stay on this tab.
      const opened = await chrome.tabs.create({ url: openUrl, active: false, index: tab.index + 1, windowId: tab.windowId, openerTabId: tab.id });
      return { ...rest, opened_tab_id: opened.id };
    }
    return rest;
  },
  hover: (params) => pageAction(params, "hover"),
  // Typing may navigate too: Enter with "submit", or a page's own input handler.
  type: async (params) => {
    const tab = await tabs.resolve(params);
    return watchingNavigation(tab, () => callPage(tab, "type", params));
  },
  press_key: async (params) => {
    const tab = await tabs.resolve(params);
    return watchingNavigation(tab, () => callPage(tab, "press_key", params));
  },
  clear: (params) => pageAction(params, "clear"),
  select_option: async (params) => {
    const tab = await tabs.resolve(params);
    return watchingNavigation(tab, () => callPage(tab, "select_option", params));
  },
  set_checked: async (params) => {
    const tab = await tabs.resolve(params);
    return watchingNavigation(tab, () => callPage(tab, "set_checked", params));
  },
  scroll: (params) => pageAction(params, "scroll"),
  scroll_to: (params) => pageAction(params, "scroll_to"),
  drag: (params) => pageAction(params, "drag"),
  upload_file: uploadFile,
  get_text: (params) => pageAction(params, "get_text"),
  get_html: (params) => pageAction(params, "get_html"),
  get_links: (params) => pageAction(params, "get_links"),
  get_images: (params) => pageAction(params, "get_images"),
  find: (params) => pageAction(params, "find"),
  search_tabs: searchTabs,
  web_search: webSearch,
  eval: evaluate,
  wait,
};

