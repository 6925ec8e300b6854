// The selected text on one line: a paperclip, the text with its white space collapsed, its length, and
// (in compose) a button that discards it.
import { Paperclip, X } from "lucide-react";
import { clipHint } from "./PopoverHint";

export interface SelectionChipProps {
  text: string;
  // The selection was longer than the popover keeps: only its start was read.
  cut: boolean;
  onDiscard?: () => void;
}

export const CUT_NOTE = "Only the first 32 KB of your selection were read, so the result can be copied but not put in its place.";

export function SelectionChip({ text, cut, onDiscard }: SelectionChipProps) {
  const shown = text.replace(/\s+/g, " ").trim();
  return (
    <div
      className="glass-surface flex min-w-0 items-center gap-[8px] rounded-[12px] px-[12px] py-[6px]"
      data-hint={cut ? `${clipHint(text)}\n\n${CUT_NOTE}` : clipHint(text)}
      data-testid="selection-chip"
    >
      <Paperclip size={13} className="shrink-0 text-primary" aria-hidden />
      <span className="min-w-0 flex-1 truncate text-[12px] text-(--text-dim)">{shown}</span>
      <span className="shrink-0 text-[11px] font-medium text-(--text-dim)" aria-label={`${text.length.toLocaleString()} characters`}>
        {text.length.toLocaleString()}
      </span>
      {onDiscard && (
        <button
          type="button"
          data-hint="Discard selection"
          aria-label="Discard selection"
          onClick={onDiscard}
          className="-mr-[4px] flex size-[20px] shrink-0 items-center justify-center rounded-[6px] text-(--text-dim) hover:bg-(--marker-bg) hover:text-(--text)"
        >
          <X size={13} aria-hidden />
        </button>
      )}
    </div>
  );
}
