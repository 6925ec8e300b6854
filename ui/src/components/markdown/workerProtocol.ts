// The messages between the page and the Markdown worker.
import type { RenderedSection } from "./renderJob";

export type ToWorker =
  | {
      type: "render";
      view: number;
      // The text: `text`, or the text rendered last followed by `append`.
      text?: string;
      append?: string;
      // The keys of the sections the view shows (after the worker was replaced, which knows none).
      shown?: string[];
      // Sections shown as plain text: by key, and the first to parse after index `plainAfter`.
      plain: string[];
      plainAfter?: number;
      // Each section is sent as soon as it is rendered, not with the others of its slice of time.
      oneByOne?: boolean;
    }
  | { type: "forget"; view: number };

export type FromWorker =
  // The worker turns to this view's text.
  | { type: "working"; view: number }
  // Sections that changed, in order. `count`: how many the text has, once known; `done`: all are sent.
  | { type: "sections"; view: number; sections: RenderedSection[]; count: number | null; done: boolean };
