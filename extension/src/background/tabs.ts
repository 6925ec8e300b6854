// The tab that commands act on ("the current tab"): the one the last new_tab or switch_tab chose, or,
// while none is chosen or it was closed, the active tab of the focused window.
import { ActionError } from "../shared/errors";
import { optionalTabId, type Params } from "../shared/params";
import { pageLine } from "../shared/text";

const KEY = "currentTabId";

export interface TabEntry {
  tab_id: number;
  title: string;
  url: string;
  active: boolean;
}

export class TabTracker {
  private current: number | null = null;
  private loaded: Promise<void> | null = null;

  private async load(): Promise<void> {
    this.loaded ??= chrome.storage.session
      .get(KEY)
      .then((stored) => {
        if (this.current === null && typeof stored[KEY] === "number") this.current = stored[KEY] as number;
      })
      .catch(() => undefined);
    await this.loaded;
  }

  async setCurrent(tabId: number | null): Promise<void> {
    await this.load();
    this.current = tabId;
    await chrome.storage.session.set({ [KEY]: tabId }).catch(() => undefined);
  }

  /** A tab was closed: when it was the current one, the focused window's active tab takes over. */
  async forget(tabId: number): Promise<void> {
    await this.load();
    if (this.current === tabId) await this.setCurrent(null);
  }

  /** The tab a command acts on: the one its "tab_id" names, else the current tab. */
  async resolve(params: Params): Promise<chrome.tabs.Tab> {
    const named = optionalTabId(params);
    if (named !== undefined) return this.get(named);
    return this.currentTab();
  }

  async get(tabId: number): Promise<chrome.tabs.Tab> {
    try {
      return await chrome.tabs.get(tabId);
    } catch {
      throw new ActionError(`no tab with id ${tabId}: it may have been closed (list_tabs shows the open tabs)`);
    }
  }

  async currentTab(): Promise<chrome.tabs.Tab> {
    await this.load();
    if (this.current !== null) {
      try {
        return await chrome.tabs.get(this.current);
      } catch {
        await this.setCurrent(null);
      }
    }
    const [focused] = await chrome.tabs.query({ active: true, lastFocusedWindow: true });
    if (focused?.id !== undefined) return focused;
    const [any] = await chrome.tabs.query({ active: true });
    if (any?.id !== undefined) return any;
    throw new ActionError("the browser has no open tab: open one with new_tab");
  }

  /** Every open tab, window by window; "active" marks the current tab. */
  async list(): Promise<TabEntry[]> {
    const tabs = (await chrome.tabs.query({})).filter((tab) => tab.id !== undefined && tab.id !== chrome.tabs.TAB_ID_NONE);
    tabs.sort((a, b) => a.windowId - b.windowId || a.index - b.index);
    let current: number | undefined;
    try {
      current = (await this.currentTab()).id;
    } catch {
      current = undefined;
    }
    return tabs.map((tab) => ({
      tab_id: tab.id!,
      title: pageLine(tab.title ?? ""),
      url: tab.url || tab.pendingUrl || "",
      active: tab.id === current,
    }));
  }
}
