// The result of a text action: its header, the selection, the streamed answer in Markdown with any error,
// Copy, Regenerate and Insert, and the follow-up field.
import { useCallback, useEffect, useLayoutEffect, useRef, type KeyboardEvent, type MouseEvent } from "react";
import { Check, ChevronLeft, CircleAlert, Copy, CornerDownLeft, RefreshCw, TextCursorInput } from "lucide-react";
import { ErrorBoundary } from "../../components/ErrorBoundary";
import { MarkdownView } from "../../components/markdown/MarkdownView";
import { RENDERED_EVENT } from "../../components/markdown/renderedEvent";
import type { SelectionRecord } from "../../ipc/types";
import { cn } from "../../lib/cn";
import { MAX_INPUT_HEIGHT, type ActionRow } from "./popoverActions";
import { CUT_NOTE, SelectionChip } from "./SelectionChip";
import { PANEL_RADIUS, PANEL_SHADOWS, usePanelShadow } from "./panelShadow";

export interface ResultPanelProps {
  panelClass: string;
  action: ActionRow;
  selection: SelectionRecord | null;
  output: string;
  streaming: boolean;
  error: string | null;
  copied: boolean;
  inserting: boolean;
  followUp: string;
  setFollowUp: (text: string) => void;
  onBack: () => void;
  onCopy: () => void;
  onRegenerate: () => void;
  onInsert: () => void;
  onFollowUp: (toAgent: boolean) => void;
  onHeaderMouseDown: (e: MouseEvent) => void;
}

const FOOTER_BUTTON =
  "glass-surface flex h-[32px] items-center gap-[6px] rounded-[10px] px-[12px] text-[12.5px] font-semibold disabled:opacity-45";

// Toasts start this far below the result's header (with the selection chip), never over it.
export const TOAST_GAP = 8;

export function ResultPanel(p: ResultPanelProps) {
  const outputRef = useRef<HTMLDivElement>(null);
  const topRef = useRef<HTMLDivElement>(null);
  const followRef = useRef<HTMLTextAreaElement>(null);
  const panelRef = useRef<HTMLDivElement>(null);
  const shadow = usePanelShadow(panelRef, PANEL_SHADOWS, PANEL_RADIUS);
  const text = p.selection?.text ?? "";
  const canReplace = p.selection?.supports_replace === true;
  const cut = text !== "" && !canReplace;

  // Scrolled to the bottom whenever the output changes, and again as its Markdown fills in; once a frame
  // at most, as each scroll lays the page out.
  const scrollFrame = useRef(0);
  const scrollToBottom = useCallback(() => {
    if (scrollFrame.current !== 0) return;
    scrollFrame.current = requestAnimationFrame(() => {
      scrollFrame.current = 0;
      const el = outputRef.current;
      if (el) el.scrollTop = el.scrollHeight;
    });
  }, []);
  useEffect(scrollToBottom, [p.output, scrollToBottom]);
  useEffect(() => {
    const el = outputRef.current;
    if (!el) return;
    el.addEventListener(RENDERED_EVENT, scrollToBottom);
    return () => {
      cancelAnimationFrame(scrollFrame.current);
      scrollFrame.current = 0;
      el.removeEventListener(RENDERED_EVENT, scrollToBottom);
    };
  }, [scrollToBottom]);

  // The page's toasts stand below the header and the chip while the result shows.
  useLayoutEffect(() => {
    const top = topRef.current;
    if (!top) return;
    const root = document.documentElement;
    const place = () => root.style.setProperty("--toast-top", `${Math.ceil(top.getBoundingClientRect().bottom) + TOAST_GAP}px`);
    place();
    const observer = typeof ResizeObserver === "undefined" ? null : new ResizeObserver(place);
    observer?.observe(top);
    window.addEventListener("resize", place);
    return () => {
      observer?.disconnect();
      window.removeEventListener("resize", place);
      root.style.removeProperty("--toast-top");
    };
  }, []);

  useLayoutEffect(() => {
    const input = followRef.current;
    if (!input) return;
    input.style.height = "auto";
    input.style.height = `${Math.min(input.scrollHeight, MAX_INPUT_HEIGHT)}px`;
  }, [p.followUp, p.streaming]);

  useEffect(() => {
    if (!p.streaming) followRef.current?.focus();
  }, [p.streaming]);

  const onKey = (e: KeyboardEvent<HTMLTextAreaElement>) => {
    if (e.key !== "Enter" || e.shiftKey || e.nativeEvent.isComposing) return;
    e.preventDefault();
    p.onFollowUp(e.ctrlKey);
  };

  const hasOutput = p.output !== "";
  // The result panel goes without the panels' backdrop blur: the popover's page is transparent, so the blur
  // has nothing to show, and a compositor without a GPU (Chromium's) computes it again for every frame the
  // panel changes in, which held a streamed answer's frames 50 to 67 ms apart. It is not put back when the
  // answer ends either: WebKitGTK paints the whole panel again for that (40 to 60 ms, with its shadow).
  // Its drop shadows are an image behind it where the page can draw one (see panelShadow.ts).
  return (
    <div className="relative isolate h-full w-full">
      {shadow && <div aria-hidden style={shadow} data-testid="result-shadow" />}
      <div
        ref={panelRef}
        className={cn(p.panelClass, "[backdrop-filter:none]", shadow && "[box-shadow:inset_0_1px_0_var(--glass-hi)]")}
        data-testid="result"
      >
        <div ref={topRef} className="shrink-0" data-testid="result-top">
          <div className="flex shrink-0 cursor-grab items-center gap-[6px] px-[10px] pt-[10px] pb-[6px] select-none" onMouseDown={p.onHeaderMouseDown}>
            <button
              type="button"
              data-hint="Back"
              aria-label="Back"
              onClick={p.onBack}
              className="flex size-[26px] items-center justify-center rounded-[8px] text-(--text-dim) hover:bg-(--marker-bg) hover:text-(--text)"
            >
              <ChevronLeft size={16} aria-hidden />
            </button>
            <p.action.Icon size={13} className="text-primary" aria-hidden />
            <h1 className="text-[11px] font-semibold tracking-[0.08em] text-primary uppercase">{p.action.label}</h1>
          </div>
          {text !== "" && (
            <div className="shrink-0 px-[10px] pb-[8px]">
              <SelectionChip text={text} cut={cut} />
            </div>
          )}
        </div>
        {/* Contained: a streamed answer makes the page lay out and repaint this box alone. */}
        <div
          ref={outputRef}
          className="min-h-0 flex-1 overflow-y-auto px-[16px] pb-[10px] text-[13px] [contain:strict]"
          data-testid="output"
          aria-live="polite"
        >
          {p.streaming && !hasOutput ? (
            <p className="flex items-center gap-[8px] text-(--text-dim)" role="status">
              <RefreshCw size={14} className="animate-spin" aria-hidden />
              Thinking…
            </p>
          ) : (
            <div className="relative">
              <ErrorBoundary
                resetKey={p.output}
                fallback={<div className="whitespace-pre-wrap break-words">{p.output.slice(0, 65536)}</div>}
              >
                <MarkdownView content={p.output} />
              </ErrorBoundary>
              {/* Hidden rather than taken out when the answer ends: a node taken out beside the answer makes
                  the engine restyle and lay out all of it again (which the margin rules on first and last
                  children ask for), 15 to 40 ms for 30 KB in WebKitGTK. */}
              <span className="animate-[pulse_2s_ease-in-out_infinite] text-primary" hidden={!p.streaming}>
                ▍
              </span>
            </div>
          )}
          {cut && hasOutput && !p.streaming && (
            <p className="mt-[10px] text-[12px] text-(--text-dim)" data-testid="cut-note">
              {CUT_NOTE}
            </p>
          )}
          {p.error && (
            <div
              className="mt-[10px] flex items-start gap-[8px] rounded-[10px] border border-(--danger-border) bg-(--danger-bg) px-[10px] py-[8px] text-[12.5px]"
              role="alert"
              data-testid="result-error"
            >
              <CircleAlert size={14} className="mt-[2px] shrink-0 text-(--danger)" aria-hidden />
              <span>{p.error}</span>
            </div>
          )}
        </div>
        <div className="flex shrink-0 items-center gap-[8px] border-t border-(--glass-border) px-[12px] py-[10px]">
          <button
            type="button"
            className={FOOTER_BUTTON}
            disabled={p.streaming || !hasOutput}
            onClick={p.onCopy}
            data-hint={p.copied ? "Copied" : "Copy"}
          >
            {p.copied ? <Check size={14} aria-hidden /> : <Copy size={14} aria-hidden />}
            {p.copied ? "Copied" : "Copy"}
          </button>
          <button
            type="button"
            className={cn(FOOTER_BUTTON, "w-[32px] justify-center px-0")}
            disabled={p.streaming}
            onClick={p.onRegenerate}
            data-hint="Regenerate"
            aria-label="Regenerate"
          >
            <RefreshCw size={14} aria-hidden />
          </button>
          <span className="flex-1" />
          {canReplace && (
            <button
              type="button"
              className="primary-action flex h-[32px] items-center gap-[6px] rounded-[10px] px-[14px] text-[12.5px] font-semibold disabled:opacity-45"
              disabled={p.streaming || !hasOutput || p.inserting}
              onClick={p.onInsert}
              data-hint="Replace the selection with this"
            >
              <TextCursorInput size={14} aria-hidden />
              Insert
            </button>
          )}
        </div>
        {/* No <form>: the web engine keeps every form element that was ever in the page alive. */}
        <div className="mx-[12px] mb-[12px] flex shrink-0 items-start gap-[8px] rounded-[12px] border border-(--border) bg-(--bg-input) px-[10px] py-[6px] focus-within:border-(--accent) focus-within:shadow-[0_0_0_3px_var(--marker-bg)]">
          <textarea
            ref={followRef}
            rows={1}
            value={p.followUp}
            disabled={p.streaming}
            aria-label="Follow-up"
            placeholder="Ask more…  ·  Ctrl+Enter to hand to agent"
            onChange={(e) => p.setFollowUp(e.target.value)}
            onKeyDown={onKey}
            className="!m-0 min-w-0 flex-1 resize-none !rounded-none !border-0 !bg-transparent !px-0 !py-[2px] text-[13px] leading-[1.625] !shadow-none"
          />
          <button
            type="button"
            data-hint="Send"
            aria-label="Send"
            disabled={p.streaming || p.followUp.trim() === ""}
            onClick={() => p.onFollowUp(false)}
            className="primary-action flex size-[26px] shrink-0 items-center justify-center rounded-[8px] disabled:opacity-45"
          >
            <CornerDownLeft size={14} aria-hidden />
          </button>
        </div>
      </div>
    </div>
  );
}
