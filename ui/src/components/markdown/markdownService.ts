// The page's side of Markdown rendering: one worker parses for every Markdown view of the page. A view
// hands its latest text over and hears back the sections that changed.
//
// The worker is watched: when it has said nothing for `timing.watchdogMs` while it has work, it is stuck
// in one section (the parser running away on some input). It is then replaced, and the new one goes on
// from what the views show, sending each section as soon as it is rendered; if that one gets stuck too,
// the section after the last one it sent for the view it was working on is the culprit, and is shown as
// plain text. Where no worker can run, the same work runs on the page in short slices.
import type { RenderedSection } from "./renderJob";
import type { FromWorker, ToWorker } from "./workerProtocol";

export interface ViewListener {
  // Sections that changed, in order; `count`: how many the text has, once known; `done`: all are sent.
  sections(sections: RenderedSection[], count: number | null, done: boolean): void;
  // The keys of the sections the view shows.
  shownKeys(): string[];
}

interface ViewEntry {
  listener: ViewListener;
  sent: string | null; // the text the engine has (a streamed text is sent by what it adds)
  current: string | null; // the text in work
  latest: string | null; // the text to render once that is done
  lastIndex: number; // the last section heard of for the text in work
  plain: Set<string>; // keys of sections the parser was stuck on
}

interface Engine {
  send(message: ToWorker): void;
  stop(): void;
}

export const timing = { watchdogMs: 3000, localSliceMs: 8 };

// The same work as the worker's, on the page, once the parser has been fetched.
function localEngine(onMessage: (message: FromWorker) => void): Engine {
  let stopped = false;
  let queue: { receive(message: ToWorker): void } | null = null;
  const waiting: ToWorker[] = [];
  const deliver = (message: FromWorker) => {
    if (!stopped) onMessage(message);
  };
  void import("./renderQueue").then(({ RenderQueue }) => {
    queue = new RenderQueue(deliver, timing.localSliceMs);
    for (const message of waiting.splice(0)) queue.receive(message);
  });
  return {
    send: (message) => (queue ? queue.receive(message) : waiting.push(message)),
    stop: () => {
      stopped = true;
    },
  };
}

export class MarkdownService {
  private readonly views = new Map<number, ViewEntry>();
  private nextView = 1;
  private engine: Engine | null = null;
  private workerFailed = false;
  private restarted = false; // the engine was replaced: it sends sections one by one
  private working: number | null = null; // the view the engine said it turned to last
  private lastHeard = 0;
  private watchdog: ReturnType<typeof setInterval> | null = null;

  constructor(private readonly makeWorker: () => Worker | null = defaultWorker) {}

  register(listener: ViewListener): number {
    const view = this.nextView++;
    this.views.set(view, { listener, sent: null, current: null, latest: null, lastIndex: -1, plain: new Set() });
    return view;
  }

  render(view: number, text: string): void {
    const entry = this.views.get(view);
    if (!entry) return;
    entry.latest = text;
    if (entry.current === null) this.dispatch(view, entry);
  }

  forget(view: number): void {
    if (!this.views.delete(view)) return;
    this.engine?.send({ type: "forget", view });
    if (!this.busy()) this.stopWatchdog();
  }

  private busy(): boolean {
    return [...this.views.values()].some((entry) => entry.current !== null);
  }

  private dispatch(view: number, entry: ViewEntry, plainAfter?: number): void {
    if (entry.latest === null) return;
    if (!this.busy()) this.heard();
    const text = entry.latest;
    entry.current = text;
    entry.latest = null;
    entry.lastIndex = -1;
    this.startWatchdog();
    const message: ToWorker = { type: "render", view, plain: [...entry.plain] };
    if (entry.sent !== null && text.length > entry.sent.length && text.startsWith(entry.sent)) {
      message.append = text.slice(entry.sent.length);
    } else {
      message.text = text;
    }
    const engine = this.engine ?? this.startEngine();
    if (entry.sent === null && this.restarted) {
      message.shown = entry.listener.shownKeys();
      message.oneByOne = true;
      if (plainAfter !== undefined) message.plainAfter = plainAfter;
    }
    engine.send(message);
    entry.sent = text;
  }

  private startEngine(): Engine {
    const onMessage = (message: FromWorker) => this.receive(message);
    if (!this.workerFailed) {
      try {
        const worker = this.makeWorker();
        if (worker) {
          worker.onmessage = (event: MessageEvent<FromWorker>) => onMessage(event.data);
          // The script could not be loaded or run: the page does the work itself from now on.
          worker.onerror = (event) => {
            event.preventDefault();
            this.workerFailed = true;
            this.restart(false);
          };
          this.engine = { send: (message) => worker.postMessage(message), stop: () => worker.terminate() };
          return this.engine;
        }
      } catch {
        // no worker here
      }
      this.workerFailed = true;
    }
    this.engine = localEngine(onMessage);
    return this.engine;
  }

  private receive(message: FromWorker): void {
    this.heard();
    if (message.type === "working") {
      this.working = message.view;
      return;
    }
    const entry = this.views.get(message.view);
    if (!entry) return;
    for (const section of message.sections) {
      entry.lastIndex = Math.max(entry.lastIndex, section.index);
      // Not tried again while the text goes on (a streamed one is rendered again and again).
      if (section.html === null && section.blocks === null) entry.plain.add(section.key);
    }
    entry.listener.sections(message.sections, message.count, message.done);
    if (!message.done) return;
    entry.current = null;
    if (entry.latest !== null) this.dispatch(message.view, entry);
    else if (!this.busy()) this.stopWatchdog();
  }

  private heard(): void {
    this.lastHeard = performance.now();
  }

  private startWatchdog(): void {
    this.watchdog ??= setInterval(
      () => {
        if (performance.now() - this.lastHeard > timing.watchdogMs) this.restart(true);
      },
      Math.max(20, timing.watchdogMs / 4),
    );
  }

  private stopWatchdog(): void {
    if (this.watchdog !== null) clearInterval(this.watchdog);
    this.watchdog = null;
  }

  // A new engine takes over the texts in work, from what their views show. When the old one was stuck
  // while sending sections one by one, the section after the last it sent is shown as plain text.
  private restart(stuck: boolean): void {
    const culprit = stuck && this.restarted && this.working !== null ? this.working : null;
    this.engine?.stop();
    this.engine = null;
    this.restarted = true;
    this.working = null;
    this.heard();
    for (const [view, entry] of this.views) {
      entry.latest ??= entry.current;
      entry.current = null;
      entry.sent = null;
      this.dispatch(view, entry, view === culprit ? entry.lastIndex : undefined);
    }
  }
}

function defaultWorker(): Worker | null {
  if (typeof Worker === "undefined") return null;
  return new Worker(new URL("./markdown.worker.ts", import.meta.url), { type: "module" });
}

export const markdownService = new MarkdownService();
