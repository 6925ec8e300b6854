// The popover's constant tables: the text actions it offers and the window size of each situation.
import { AlignJustify, CircleHelp, Languages, ListChecks, Pencil, Sparkles, type LucideIcon } from "lucide-react";
import type { TextAction } from "../../ipc/types";

export interface ActionRow {
  id: TextAction;
  label: string;
  Icon: LucideIcon;
  // What the follow-up history records as the user's turn of a quick action.
  historyText: string;
}

export const ACTIONS: readonly ActionRow[] = [
  { id: "improve", label: "Improve", Icon: Sparkles, historyText: "Improve the selected text." },
  { id: "grammar", label: "Fix grammar", Icon: ListChecks, historyText: "Fix the grammar of the selected text." },
  { id: "summarize", label: "Summarize", Icon: AlignJustify, historyText: "Summarize the selected text." },
  { id: "translate", label: "Translate", Icon: Languages, historyText: "Translate the selected text." },
  { id: "explain", label: "Explain", Icon: CircleHelp, historyText: "Explain the selected text." },
  { id: "custom", label: "Custom", Icon: Pencil, historyText: "" },
];

export const QUICK_ACTIONS = ACTIONS.slice(0, 5);

export const actionRow = (id: TextAction): ActionRow => ACTIONS.find((a) => a.id === id) ?? ACTIONS[5];

// Quick actions whose answer replaces the selection by itself.
export const AUTO_REPLACE_ACTIONS: ReadonlySet<TextAction> = new Set(["improve", "grammar", "translate"]);

// The compose and follow-up inputs grow with their text up to this height, then scroll.
export const MAX_INPUT_HEIGHT = 116;

export type ViewState = "compose" | "working" | "result";

export interface SizeInputs {
  view: ViewState;
  loading: boolean;
  officeMode: boolean;
  hasText: boolean;
  growth: number;
}

// The window's logical size for a situation: the first row of the table that applies.
export function popoverSize({ view, loading, officeMode, hasText, growth }: SizeInputs): [number, number] {
  if (view === "working") return [380, 128];
  if (view === "result") return [440, 500];
  if (loading) return [380, 152];
  if (officeMode) return [380, 116 + growth];
  if (hasText) return [380, 202 + growth];
  return [380, 116 + growth];
}
