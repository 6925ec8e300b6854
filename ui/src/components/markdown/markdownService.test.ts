import { afterEach, describe, expect, it, vi } from "vitest";
import { MarkdownService, timing } from "./markdownService";
import { RenderQueue } from "./renderQueue";
import type { RenderedSection } from "./renderJob";
import type { FromWorker, ToWorker } from "./workerProtocol";

// Formatted, not shown as plain text.
const formatted = (s: RenderedSection) => s.html !== null || s.blocks !== null;

// A worker that does the real work on this thread, but falls silent for good, as a worker stuck in the
// parser would, at the first section holding "HANG" that it would have parsed.
class StuckWorker {
  static made = 0;
  onmessage: ((event: MessageEvent<FromWorker>) => void) | null = null;
  onerror: ((event: ErrorEvent) => void) | null = null;
  private stuck = false;
  private readonly queue = new RenderQueue((message) => this.deliver(message), 5);

  constructor() {
    StuckWorker.made++;
  }

  postMessage(message: ToWorker) {
    this.queue.receive(message);
  }

  terminate() {
    this.stuck = true;
  }

  private deliver(message: FromWorker) {
    if (message.type === "sections" && message.sections.some((s) => formatted(s) && s.source.includes("HANG"))) {
      this.stuck = true;
    }
    if (!this.stuck) this.onmessage?.({ data: message } as MessageEvent<FromWorker>);
  }
}

function view(service: MarkdownService) {
  const shown: RenderedSection[] = [];
  let complete = false;
  service.register({
    sections: (sections, count, done) => {
      for (const section of sections) shown[section.index] = section;
      if (count !== null) shown.length = count;
      complete = done;
    },
    shownKeys: () => shown.map((s) => s?.key ?? ""),
  });
  return {
    shown,
    complete: () => complete,
    render: (text: string) => {
      complete = false;
      service.render(1, text);
    },
  };
}

const PARTS = Array.from({ length: 30 }, (_, i) => `## Part ${i}\n\n${"Some words. ".repeat(60)}`);

describe("the Markdown service", () => {
  const saved = { ...timing };
  afterEach(() => Object.assign(timing, saved));

  it("replaces a worker that is stuck and shows the section it was stuck on as plain text", async () => {
    timing.watchdogMs = 60;
    StuckWorker.made = 0;
    const service = new MarkdownService(() => new StuckWorker() as unknown as Worker);
    const text = [...PARTS.slice(0, 20), "A paragraph that HANGs the parser.", ...PARTS.slice(20)].join("\n\n");
    const v = view(service);
    v.render(text);
    await vi.waitFor(() => expect(v.complete()).toBe(true), { timeout: 5000 });

    const plain = v.shown.filter((s) => !formatted(s));
    expect(plain.map((s) => s.source.includes("HANG"))).toEqual([true]);
    expect(v.shown.every((s) => s !== undefined)).toBe(true);
    expect(v.shown.map((s) => s.source).join("\n")).toBe(text);
    // The first worker, the one that took over sending section by section, and the one after it.
    expect(StuckWorker.made).toBe(3);
  });

  it("goes on with one worker while none is stuck, a streamed text sent by what it adds", async () => {
    StuckWorker.made = 0;
    const sent: ToWorker[] = [];
    const service = new MarkdownService(() => {
      const worker = new StuckWorker();
      const post = worker.postMessage.bind(worker);
      worker.postMessage = (message: ToWorker) => {
        sent.push(message);
        post(message);
      };
      return worker as unknown as Worker;
    });
    const v = view(service);
    let text = "";
    for (const part of PARTS.slice(0, 10)) {
      text += part + "\n\n";
      v.render(text);
      await vi.waitFor(() => expect(v.complete()).toBe(true));
    }
    expect(StuckWorker.made).toBe(1);
    expect(sent.filter((m) => m.type === "render" && m.text !== undefined)).toHaveLength(1);
    expect(v.shown.map((s) => s.source).join("\n")).toBe(text);
    expect(v.shown.every(formatted)).toBe(true);
  });
});
