// How a run's status shows in the sidebar and the run header: a dot and a badge.
import { cn } from "../../../lib/cn";
import type { RunStatus } from "../runs/runRecord";

export const isActive = (status: RunStatus) => status === "running" || status === "waiting" || status === "confirm";

const DOT: Record<RunStatus, string> = {
  running: "bg-primary shadow-[0_0_0_3px_var(--marker-bg)] animate-pulse",
  waiting: "bg-(--warn)",
  confirm: "bg-(--danger) animate-pulse",
  done: "bg-(--ok)",
  error: "bg-(--danger)",
};

const BADGE: Record<RunStatus, { text: string; colour: string }> = {
  running: { text: "Working", colour: "text-primary bg-primary/10 border-primary/25" },
  waiting: { text: "Waiting for the screen", colour: "text-(--warn) bg-(--warn-bg) border-(--warn-border)" },
  confirm: { text: "Needs you", colour: "text-destructive bg-destructive/10 border-destructive/25" },
  done: { text: "Done", colour: "text-(--ok) bg-(--ok)/10 border-(--ok-border)" },
  error: { text: "Stopped", colour: "text-destructive bg-destructive/10 border-destructive/25" },
};

export function StatusDot({ status, className }: { status: RunStatus; className?: string }) {
  return <span aria-hidden data-status={status} className={cn("size-[0.5rem] shrink-0 rounded-full", DOT[status], className)} />;
}

export function StatusBadge({ status }: { status: RunStatus }) {
  const { text, colour } = BADGE[status];
  return (
    <span className={cn("inline-flex shrink-0 items-center rounded-full border px-[9px] py-[1px] text-[11px] font-semibold", colour)}>
      {text}
    </span>
  );
}
