// The rendering work of every Markdown view of a page, whichever thread runs it: each view's latest text
// is rendered section by section, and the views take turns, a slice of time each, so that a long answer
// never holds up a short one for long. The sections that changed go back in one message per slice (or
// one by one, when asked), so that the page is not flooded with messages.
import { startRenderJob, type RenderedSection, type RenderJob } from "./renderJob";
import type { FromWorker, ToWorker } from "./workerProtocol";

interface ViewState {
  text: string;
  sent: string[]; // the keys of the sections handed on so far
  job: RenderJob | null;
  oneByOne: boolean;
}

export class RenderQueue {
  private readonly views = new Map<number, ViewState>();
  private order: number[] = []; // views with a job, in turn
  private scheduled = false;

  constructor(
    private readonly post: (message: FromWorker) => void,
    private readonly sliceMs: number,
  ) {}

  receive(message: ToWorker): void {
    if (message.type === "forget") {
      this.views.delete(message.view);
      this.order = this.order.filter((v) => v !== message.view);
      return;
    }
    const view = message.view;
    const state = this.views.get(view) ?? { text: "", sent: [], job: null, oneByOne: false };
    this.views.set(view, state);
    state.text = message.text ?? state.text + (message.append ?? "");
    if (message.shown) state.sent = [...message.shown];
    if (message.oneByOne) state.oneByOne = true;
    // A newer text replaces the job of the older one; what was handed on stays so.
    state.job = startRenderJob(state.text, state.sent, {
      plain: new Set(message.plain),
      plainAfter: message.plainAfter ?? null,
    });
    if (!this.order.includes(view)) this.order.push(view);
    this.schedule();
  }

  private schedule(): void {
    if (this.scheduled || this.order.length === 0) return;
    this.scheduled = true;
    setTimeout(() => this.work(), 0);
  }

  private work(): void {
    this.scheduled = false;
    const view = this.order.shift();
    const state = view === undefined ? undefined : this.views.get(view);
    if (view !== undefined && state?.job) {
      const job = state.job;
      this.post({ type: "working", view });
      const started = performance.now();
      let batch: RenderedSection[] = [];
      for (;;) {
        const step = job.sections.next();
        if (step.done) {
          const count = job.count ?? 0;
          state.sent.length = count;
          state.job = null;
          this.post({ type: "sections", view, sections: batch, count, done: true });
          break;
        }
        state.sent[step.value.index] = step.value.key;
        batch.push(step.value);
        if (state.oneByOne) {
          this.post({ type: "sections", view, sections: batch, count: job.count, done: false });
          batch = [];
        }
        if (performance.now() - started > this.sliceMs) {
          if (batch.length > 0) this.post({ type: "sections", view, sections: batch, count: job.count, done: false });
          this.order.push(view);
          break;
        }
      }
    }
    this.schedule();
  }
}
