// A small stand-in for the browser's extension API, enough for the service worker's tab handling: tabs
// whose pages are jsdom documents, navigation events, storage, and script injection that runs the page
// script's agent of the tab.
import { JSDOM } from "jsdom";
import { PageAgent } from "../page/agent";

// eslint-disable-next-line @typescript-eslint/no-explicit-any
type Listener = (...args: any[]) => unknown;

export class FakeEvent {
  readonly listeners = new Set<Listener>();
  addListener(listener: Listener): void {
    this.listeners.add(listener);
  }
  removeListener(listener: Listener): void {
    this.listeners.delete(listener);
  }
  hasListener(listener: Listener): boolean {
    return this.listeners.has(listener);
  }
  emit(...args: unknown[]): void {
    for (const listener of [...this.listeners]) listener(...args);
  }
}

interface FakeTab {
  id: number;
  windowId: number;
  index: number;
  url: string;
  title: string;
  active: boolean;
  status: "loading" | "complete";
  agent: PageAgent | null;
  doc: Document | null;
}

class FakeStorage {
  data: Record<string, unknown> = {};
  constructor(
    private readonly area: string,
    private readonly changed: FakeEvent,
  ) {}
  async get(keys?: string | string[]): Promise<Record<string, unknown>> {
    if (keys === undefined) return { ...this.data };
    const list = typeof keys === "string" ? [keys] : keys;
    return Object.fromEntries(list.filter((k) => k in this.data).map((k) => [k, structuredClone(this.data[k])]));
  }
  async set(items: Record<string, unknown>): Promise<void> {
    const changes: Record<string, { newValue: unknown }> = {};
    for (const [key, value] of Object.entries(items)) {
      this.data[key] = structuredClone(value);
      changes[key] = { newValue: value };
    }
    this.changed.emit(changes, this.area);
  }
}

/** The pages the fake browser can load, by address; other addresses fail to load. */
export type Site = Record<string, { title: string; body: string }>;

export class FakeBrowser {
  readonly tabs = new Map<number, FakeTab>();
  private nextId = 1;
  readonly nav = {
    onBeforeNavigate: new FakeEvent(),
    onCommitted: new FakeEvent(),
    onDOMContentLoaded: new FakeEvent(),
    onCompleted: new FakeEvent(),
    onErrorOccurred: new FakeEvent(),
    onHistoryStateUpdated: new FakeEvent(),
    onReferenceFragmentUpdated: new FakeEvent(),
  };
  readonly onRemoved = new FakeEvent();
  readonly storageChanged = new FakeEvent();
  readonly local = new FakeStorage("local", this.storageChanged);
  readonly session = new FakeStorage("session", this.storageChanged);
  readonly badge = { text: "", color: "", title: "" };

  constructor(private readonly site: Site) {}

  /** Opens a tab (as the user would) and waits for its page. */
  async open(url: string, active = true): Promise<number> {
    const tab = this.create(url, active);
    await this.load(tab, url);
    return tab.id;
  }

  private create(url: string, active: boolean): FakeTab {
    if (active) for (const other of this.tabs.values()) other.active = false;
    const tab: FakeTab = {
      id: this.nextId++, windowId: 1, index: this.tabs.size, url, title: "", active, status: "loading", agent: null, doc: null,
    };
    this.tabs.set(tab.id, tab);
    return tab;
  }

  /** Loads a page the way the browser does: events for the top frame, then a fresh document. */
  async load(tab: FakeTab, url: string): Promise<void> {
    const details = { tabId: tab.id, frameId: 0, url };
    await Promise.resolve();
    this.nav.onBeforeNavigate.emit(details);
    const page = this.site[url];
    if (!page) {
      this.nav.onErrorOccurred.emit({ ...details, error: "net::ERR_NAME_NOT_RESOLVED" });
      tab.status = "complete";
      tab.doc = null;
      return;
    }
    tab.url = url;
    tab.title = page.title;
    tab.agent = null;
    tab.doc = new JSDOM(`<!doctype html><title>${page.title}</title><body>${page.body}</body>`, { url }).window.document;
    this.nav.onCommitted.emit(details);
    this.nav.onDOMContentLoaded.emit(details);
    tab.status = "complete";
    this.nav.onCompleted.emit(details);
  }

  private info(tab: FakeTab): chrome.tabs.Tab {
    return { id: tab.id, windowId: tab.windowId, index: tab.index, url: tab.url, title: tab.title, active: tab.active, status: tab.status } as chrome.tabs.Tab;
  }

  private tab(id: number): FakeTab {
    const tab = this.tabs.get(id);
    if (!tab) throw new Error(`No tab with id: ${id}.`);
    return tab;
  }

  install(): void {
    const browser = this;
    const chromeApi = {
      tabs: {
        TAB_ID_NONE: -1,
        onRemoved: this.onRemoved,
        get: async (id: number) => this.info(this.tab(id)),
        query: async (query: { active?: boolean }) =>
          [...this.tabs.values()].filter((t) => query.active === undefined || t.active === query.active).map((t) => this.info(t)),
        create: async (props: { url?: string; active?: boolean }) => {
          const tab = this.create(props.url ?? "about:blank", props.active !== false);
          if (props.url && props.url !== "about:blank") void this.load(tab, props.url);
          return this.info(tab);
        },
        update: async (id: number, props: { url?: string; active?: boolean }) => {
          const tab = this.tab(id);
          if (props.active) for (const other of this.tabs.values()) other.active = other === tab;
          if (props.url) {
            tab.status = "loading";
            void this.load(tab, props.url);
          }
          return this.info(tab);
        },
        remove: async (id: number) => {
          this.tab(id);
          this.tabs.delete(id);
          this.onRemoved.emit(id, { windowId: 1, isWindowClosing: false });
        },
        goBack: async () => {
          throw new Error("Cannot find a next page in history.");
        },
        goForward: async () => {
          throw new Error("Cannot find a next page in history.");
        },
        reload: async (id: number) => void this.load(this.tab(id), this.tab(id).url),
      },
      windows: { update: async () => ({}) },
      webNavigation: this.nav,
      storage: { local: this.local, session: this.session, onChanged: this.storageChanged },
      scripting: {
        async executeScript(injection: { target: { tabId: number }; func?: Listener; args?: unknown[]; files?: string[] }) {
          const tab = browser.tab(injection.target.tabId);
          if (!tab.doc) throw new Error(`Cannot access contents of url "${tab.url}".`);
          if (injection.files) {
            tab.agent ??= new PageAgent(tab.doc);
            return [{ frameId: 0, result: undefined }];
          }
          const scope = globalThis as { __kivoPage?: unknown };
          const saved = scope.__kivoPage;
          scope.__kivoPage = tab.agent ?? undefined;
          try {
            return [{ frameId: 0, result: await injection.func!(...(injection.args ?? [])) }];
          } finally {
            scope.__kivoPage = saved;
          }
        },
      },
      action: {
        setBadgeText: async ({ text }: { text: string }) => void (browser.badge.text = text),
        setBadgeBackgroundColor: async ({ color }: { color: string }) => void (browser.badge.color = color),
        setTitle: async ({ title }: { title: string }) => void (browser.badge.title = title),
      },
    };
    (globalThis as unknown as { chrome: unknown }).chrome = chromeApi;
  }
}
