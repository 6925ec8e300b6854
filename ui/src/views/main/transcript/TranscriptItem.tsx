// One transcript item as the run transcript shows it, by its kind.
import { useState } from "react";
import { ChevronDown, Clock, CornerDownRight, LoaderCircle, Paperclip, Sparkles, TriangleAlert } from "lucide-react";
import { Button } from "../../../components/Button";
import { LazyMarkdownView } from "../../../components/markdown/LazyMarkdownView";
import { Tooltip } from "../../../components/Tooltip";
import { Unfold } from "../../../components/Unfold";
import { cn } from "../../../lib/cn";
import type { ActionItem, RunItem, ToolItem } from "../runs/runRecord";
import { toolStepLabel } from "./entries";
import { KindIcon, StatusIcon } from "./icons";

export interface ItemCallbacks {
  onConfirm: (confirmId: string, approved: boolean) => void;
  // Given only to the last item of a finished run: its follow-up chips send through it.
  onFollowup?: (text: string) => void;
}

export interface TranscriptItemProps extends ItemCallbacks {
  item: RunItem;
  // Inside an open step group, whose column is indented already.
  nested?: boolean;
}

export function TranscriptItem({ item, onConfirm, onFollowup, nested = false }: TranscriptItemProps) {
  const STEP_INDENT = nested ? "pl-[0.75rem]" : "ml-[2.25rem]";
  switch (item.kind) {
    case "user":
      return <UserMessage text={item.text} attachment={item.attachment} />;
    case "assistant":
      return <AssistantAnswer text={item.text} followups={item.followups} onFollowup={onFollowup} />;
    case "tool":
    case "desktop_action":
    case "browser_action":
      return <StepRow item={item} indent={STEP_INDENT} />;
    case "desktop_thought":
    case "browser_thought":
      return <p className={cn(STEP_INDENT, "text-[12px] text-muted-foreground italic")}>{item.text}</p>;
    case "desktop_waiting":
    case "browser_waiting":
      return (
        <div className={STEP_INDENT}>
          <span className="inline-flex items-center gap-[6px] rounded-full bg-(--warn-bg) px-[10px] py-[3px] text-[12px] text-(--warn)">
            <Clock size={12} aria-hidden />
            {item.kind === "desktop_waiting"
              ? "Waiting for the screen — another run is in control."
              : "Waiting for the browser — another run is in control."}
          </span>
        </div>
      );
    case "browser_thinking":
      return (
        <div className={cn(STEP_INDENT, "flex items-center gap-[6px] text-[12px] text-muted-foreground")}>
          <LoaderCircle size={12} className="animate-spin text-primary" aria-hidden />
          <span className="animate-pulse">Thinking…</span>
        </div>
      );
    case "confirm":
      return <ConfirmCard id={item.id} description={item.description} resolved={item.resolved} onConfirm={onConfirm} />;
    case "error":
      return (
        <div role="alert" className="flex items-start gap-[8px] rounded-[10px] bg-(--danger-bg) px-[12px] py-[9px] text-[13px] text-destructive">
          <TriangleAlert size={14} className="mt-[3px] shrink-0" aria-hidden />
          <span className="min-w-0 break-words">{item.text}</span>
        </div>
      );
  }
}

function UserMessage({ text, attachment }: { text: string; attachment?: string }) {
  return (
    <div className="flex flex-col items-end gap-[6px]">
      {attachment ? <AttachmentChip text={attachment} /> : null}
      <div className="max-w-[70%] rounded-[16px] rounded-br-[6px] px-[14px] py-[9px] text-[13.5px] whitespace-pre-wrap break-words text-primary-foreground [background:var(--grad)] shadow-(--glow-soft)">
        {text}
      </div>
    </div>
  );
}

function AttachmentChip({ text }: { text: string }) {
  const [open, setOpen] = useState(false);
  return (
    <div className="flex max-w-[75%] flex-col items-end">
      <Tooltip content={open ? "Hide selected text" : "Show selected text"}>
        <button
          type="button"
          aria-expanded={open}
          className="inline-flex items-center gap-[6px] rounded-full border border-(--glass-border) px-[10px] py-[4px] text-[12px] text-muted-foreground glass-surface hover:text-foreground"
          onClick={() => setOpen((o) => !o)}
        >
          <Paperclip size={12} aria-hidden />
          Selected text · {text.length.toLocaleString()} chars
          <ChevronDown size={12} className={cn("transition-transform", open && "rotate-180")} aria-hidden />
        </button>
      </Tooltip>
      <Unfold open={open} className="w-full">
        <div className="mt-[6px] max-h-[13rem] overflow-y-auto rounded-[10px] border border-(--glass-border) px-[12px] py-[8px] text-[12.5px] whitespace-pre-wrap break-words text-muted-foreground glass-surface">
          {text}
        </div>
      </Unfold>
    </div>
  );
}

function AssistantAnswer({ text, followups, onFollowup }: { text: string; followups: string[]; onFollowup?: (t: string) => void }) {
  return (
    <div className="flex flex-col gap-[10px]">
      <div className="flex items-start gap-[12px]">
        <span className="flex size-[1.5rem] shrink-0 items-center justify-center rounded-full text-primary-foreground [background:var(--grad)]">
          <Sparkles size={13} aria-hidden />
        </span>
        <LazyMarkdownView content={text} className="min-w-0 flex-1 pt-[1px] text-[13.5px] leading-relaxed" />
      </div>
      {onFollowup && followups.length > 0 && (
        <div className="ml-[2.25rem] flex flex-wrap gap-[6px]" data-testid="followups">
          {followups.map((f) => (
            <button
              key={f}
              type="button"
              className="inline-flex items-center gap-[6px] rounded-full border border-(--glass-border) px-[12px] py-[5px] text-[12.5px] text-foreground glass-surface transition-colors hover:border-(--marker-border) hover:bg-(--marker-bg)"
              onClick={() => onFollowup(f)}
            >
              <CornerDownRight size={12} className="text-primary" aria-hidden />
              {f}
            </button>
          ))}
        </div>
      )}
    </div>
  );
}

// A tool call or a sub-agent action: its state, its kind and its label; a failure's summary below.
export function StepRow({ item, indent }: { item: ToolItem | ActionItem; indent: string }) {
  const failed = item.done && item.ok === false;
  const label = item.kind === "tool" ? toolStepLabel(item.name, item.args) : item.detail;
  const kind = item.kind === "tool" ? "tool" : item.kind === "desktop_action" ? "screen" : "browser";
  return (
    <div className={cn(indent, "flex flex-col gap-[4px]")}>
      <div className={cn("flex min-w-0 items-center gap-[7px] text-[12px] font-medium", failed ? "text-destructive" : "text-muted-foreground")}>
        <StatusIcon finished={item.done} failed={failed} />
        <KindIcon kind={kind} />
        <span className="truncate">{label}</span>
      </div>
      {failed && item.summary ? (
        <code className="block max-w-[36rem] truncate rounded-[6px] bg-(--danger-bg) px-[8px] py-[2px] text-[11px] text-destructive">
          {item.summary}
        </code>
      ) : null}
    </div>
  );
}

function ConfirmCard({
  id,
  description,
  resolved,
  onConfirm,
}: {
  id: string;
  description: string;
  resolved?: "approved" | "denied";
  onConfirm: (id: string, approved: boolean) => void;
}) {
  return (
    <div className="flex items-center gap-[10px] rounded-[12px] border border-(--warn-border) bg-(--warn-bg) px-[14px] py-[10px] text-[13px]">
      <TriangleAlert size={15} className="shrink-0 text-(--warn)" aria-hidden />
      <span className="min-w-0 flex-1 break-words">{description}</span>
      {resolved ? (
        <span className={cn("shrink-0 text-[11px] font-bold tracking-[0.08em] uppercase", resolved === "approved" ? "text-(--ok)" : "text-destructive")}>
          {resolved}
        </span>
      ) : (
        <span className="flex shrink-0 items-center gap-[6px]">
          <Button size="xs" className="rounded-[8px] text-primary-foreground [background:var(--grad)] hover:brightness-110" onClick={() => onConfirm(id, true)}>
            Allow
          </Button>
          <Button
            size="xs"
            variant="ghost"
            className="rounded-[8px] border border-(--glass-border) glass-surface hover:bg-(--danger-bg) hover:text-destructive"
            onClick={() => onConfirm(id, false)}
          >
            Deny
          </Button>
        </span>
      )}
    </div>
  );
}
