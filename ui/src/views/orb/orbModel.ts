// The orb's rules without the page: which run the card shows, the pin toggle, the card's size and the
// size the window is asked for.
import type { RunPhase, RunSummary } from "../../ipc/types";

export const COLUMN_WIDTH = 108;
export const BUBBLE_SIZE = 60;
export const ROW_HEIGHT = 84;
export const COLUMN_PADDING = 12;
export const CARD_WIDTH = 348;
export const CARD_MIN_WIDTH = 300;
export const CARD_MAX_WIDTH = 620;
export const CARD_MIN_HEIGHT = 132;
export const CARD_MAX_HEIGHT = 640;
// Added to the content's height: the card's own bottom padding and border.
export const CARD_EXTRA_HEIGHT = 16;
// The card's margins (8 px above and below, 10 px left and 2 px right) lie inside the card's size, so the
// window asked for holds the whole card.
export const CARD_MARGIN_X = 12;
export const CARD_MARGIN_Y = 16;
export const STEPS_SHOWN = 5;

export interface Size {
  width: number;
  height: number;
}

const clamp = (value: number, low: number, high: number) => Math.min(Math.max(value, low), high);

// The run the card shows: the first run waiting for permission, else the hovered run, else the pinned
// one; none when that id is not in the list.
export function shownRun(runs: RunSummary[], hovered: string | null, pinned: string | null): RunSummary | null {
  const waiting = runs.find((run) => run.confirm !== null);
  if (waiting) return waiting;
  const id = hovered ?? pinned;
  return id === null ? null : (runs.find((run) => run.id === id) ?? null);
}

// The pinned id after a pin toggle of `id`: that run, or none when it was already the pinned one.
export const togglePin = (pinned: string | null, id: string): string | null => (pinned === id ? null : id);

// The card height for a content scroll height: the content plus the extra, within the card's range.
export const measuredHeight = (scrollHeight: number) =>
  clamp(Math.ceil(scrollHeight) + CARD_EXTRA_HEIGHT, CARD_MIN_HEIGHT, CARD_MAX_HEIGHT);

// The card's size: the user's size when set, else the default width and the measured height.
export const cardSize = (user: Size | null, measured: number): Size => user ?? { width: CARD_WIDTH, height: measured };

// The card's box on the page for a card size: the size without its margins.
export const cardBox = (card: Size): Size => ({ width: card.width - CARD_MARGIN_X, height: card.height - CARD_MARGIN_Y });

// The size the window must at least have while the card is open: the card beside the bubble column.
export const expandedSize = (card: Size): Size => ({ width: card.width + COLUMN_WIDTH, height: card.height });

// The card's size while its grip is dragged from `start` (pointer and size at the press) to `pointer`.
// The card is anchored at its top-right corner, so dragging left widens it and dragging down lengthens it.
export function resizedCard(start: { x: number; y: number } & Size, pointer: { x: number; y: number }): Size {
  return {
    width: clamp(start.width + (start.x - pointer.x), CARD_MIN_WIDTH, CARD_MAX_WIDTH),
    height: clamp(start.height + (pointer.y - start.y), CARD_MIN_HEIGHT, CARD_MAX_HEIGHT),
  };
}

export type CardLine = { kind: "thinking" } | { kind: "activity"; text: string; step: number | null } | null;

// What the card shows under the steps: placeholder bars while the run thinks, the current activity while
// it works or waits for the screen, nothing otherwise.
export function cardLine(run: RunSummary): CardLine {
  if (run.phase === "running" && (run.activity === null || run.activity === "Thinking")) return { kind: "thinking" };
  if (run.phase === "waiting") return { kind: "activity", text: "Waiting for the screen", step: null };
  if (run.phase === "running") return { kind: "activity", text: run.activity ?? "", step: run.step };
  return null;
}

export const PHASE_STATUS: Record<RunPhase, string> = {
  running: "Working",
  waiting: "Waiting for the screen",
  confirm: "Needs your permission",
  done: "Done",
  error: "Stopped",
};
