// What happens in each tab's frames: one log of navigation events, kept while the service worker runs, and
// watches that read it from a mark taken before an action. A watch thus also sees events that arrive before
// it knows its tab's id (a tab that is still being created). The top frame's navigations are followed to
// their load; those of the frames inside count only where a watch asks for them (a form sent in a frame).

type Kind =
  | "before"
  | "committed"
  | "dom"
  | "completed"
  | "error"
  | "aborted"
  | "history"
  | "removed"
  | "frame_started"
  | "frame_ended";

interface Entry {
  seq: number;
  tabId: number;
  kind: Kind;
  error?: string;
}

type NavDetails = { tabId: number; frameId: number; error?: string };

/** How long an action's result waits for a page it started to load. */
export const LOAD_TIMEOUT_MS = 15_000;
const LOG_SIZE = 1000;

class NavigationLog {
  private seq = 0;
  private readonly entries: Entry[] = [];
  private readonly waiters = new Set<() => void>();

  constructor() {
    const nav = chrome.webNavigation;
    // Kinds of the top frame's events, and of the other frames' (when they have one).
    const frame = (kind: Kind, inner?: Kind) => (details: NavDetails) => {
      if (details.frameId === 0) this.add(details.tabId, kind, details.error);
      else if (inner) this.add(details.tabId, inner);
    };
    nav.onBeforeNavigate.addListener(frame("before", "frame_started"));
    nav.onCommitted.addListener(frame("committed"));
    nav.onDOMContentLoaded.addListener(frame("dom"));
    nav.onCompleted.addListener(frame("completed", "frame_ended"));
    nav.onErrorOccurred.addListener((details) => {
      if (details.frameId !== 0) return this.add(details.tabId, "frame_ended");
      if (details.error === "net::ERR_ABORTED") this.add(details.tabId, "aborted");
      else this.add(details.tabId, "error", details.error || "the page failed to load");
    });
    nav.onHistoryStateUpdated.addListener(frame("history"));
    nav.onReferenceFragmentUpdated.addListener(frame("history"));
    chrome.tabs.onRemoved.addListener((tabId) => this.add(tabId, "removed"));
  }

  private add(tabId: number, kind: Kind, error?: string): void {
    this.entries.push({ seq: ++this.seq, tabId, kind, error });
    if (this.entries.length > LOG_SIZE) this.entries.splice(0, this.entries.length - LOG_SIZE);
    for (const wake of [...this.waiters]) wake();
  }

  mark(): number {
    return this.seq;
  }

  since(tabId: number, mark: number): Entry[] {
    return this.entries.filter((entry) => entry.seq > mark && entry.tabId === tabId);
  }

  /** Resolves at the next event or after `ms`. */
  next(ms: number): Promise<void> {
    return new Promise((resolve) => {
      const done = (): void => {
        clearTimeout(timer);
        this.waiters.delete(done);
        resolve();
      };
      const timer = setTimeout(done, ms);
      this.waiters.add(done);
    });
  }
}

let log: NavigationLog | null = null;

/** Starts listening; the service worker calls this when it starts. */
export function navigationLog(): NavigationLog {
  log ??= new NavigationLog();
  return log;
}

export interface Settled {
  /** A navigation began (a new document or a history change inside the page). */
  navigated: boolean;
  /** The page finished loading (false when the wait ran out first). */
  loaded: boolean;
  /** The network error of a navigation that failed, such as net::ERR_NAME_NOT_RESOLVED. */
  error?: string;
  /** The tab was closed meanwhile. */
  closed?: boolean;
  /**
   * The navigation was dropped before any page came: what the browser does with an address it downloads
   * (and with a response that has nothing to show).
   */
  download?: boolean;
}

interface State {
  started: boolean;
  committed: boolean;
  aborted: boolean;
  sameDocument: boolean;
  dom: boolean;
  completed: boolean;
  ended: boolean;
  closed: boolean;
  error?: string;
  /** Navigations of frames inside the page begun and ended. */
  framesStarted: number;
  framesEnded: number;
}

function stateOf(entries: Entry[]): State {
  const state: State = {
    started: false,
    committed: false,
    aborted: false,
    sameDocument: false,
    dom: false,
    completed: false,
    ended: false,
    closed: false,
    framesStarted: 0,
    framesEnded: 0,
  };
  for (const entry of entries) {
    switch (entry.kind) {
      case "before":
        Object.assign(state, { started: true, committed: false, aborted: false, dom: false, completed: false, ended: false, error: undefined });
        break;
      case "committed":
        state.started = state.committed = true;
        break;
      case "dom":
        state.dom = true;
        break;
      case "completed":
        state.dom = state.completed = true;
        break;
      case "error":
        state.error = entry.error;
        state.ended = true;
        break;
      case "aborted":
        state.ended = state.aborted = true;
        break;
      case "history":
        state.sameDocument = true;
        break;
      case "removed":
        state.closed = state.ended = true;
        break;
      case "frame_started":
        state.framesStarted++;
        break;
      case "frame_ended":
        state.framesEnded++;
        break;
    }
  }
  return state;
}

/** The navigation of one tab from the moment the watch was made. */
export class NavigationWatch {
  private readonly mark: number;

  /** `tabId` may be set later, for a tab that is being created. */
  constructor(public tabId?: number) {
    this.mark = navigationLog().mark();
  }

  private state(): State {
    return this.tabId === undefined ? stateOf([]) : stateOf(navigationLog().since(this.tabId, this.mark));
  }

  private async until(check: (state: State) => boolean, ms: number): Promise<State> {
    const deadline = Date.now() + ms;
    for (;;) {
      const state = this.state();
      const left = deadline - Date.now();
      if (check(state) || left <= 0) return state;
      await navigationLog().next(left);
    }
  }

  /**
   * Waits up to `startMs` for a navigation to begin and then up to `loadMs` for it to load. With `frames`, a
   * navigation of a frame inside the page counts too, and is waited for until it ends.
   */
  async settle(
    startMs: number,
    until: "load" | "domcontentloaded" = "load",
    loadMs = LOAD_TIMEOUT_MS,
    frames = false,
  ): Promise<Settled> {
    const inFrame = (s: State) => frames && s.framesStarted > 0;
    let state = await this.until((s) => s.started || s.sameDocument || s.ended || inFrame(s), startMs);
    if (!state.started) {
      if (!inFrame(state) || state.closed)
        return { navigated: state.sameDocument, loaded: !state.closed, closed: state.closed || undefined, error: state.error };
      state = await this.until((s) => s.started || s.closed || s.framesEnded >= s.framesStarted, loadMs);
      if (!state.started)
        return { navigated: true, loaded: state.framesEnded >= state.framesStarted, closed: state.closed || undefined };
    }
    state = await this.until((s) => s.ended || (until === "load" ? s.completed : s.dom), loadMs);
    const loaded = (until === "load" ? state.completed : state.dom) && !state.ended;
    const download = state.aborted && !state.committed;
    return { navigated: true, loaded, error: state.error, closed: state.closed || undefined, ...(download ? { download } : {}) };
  }
}
