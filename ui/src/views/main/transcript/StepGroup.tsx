// A run of consecutive steps folded into one row; a click opens the steps below it.
import { useState } from "react";
import { ChevronDown } from "lucide-react";
import { Unfold } from "../../../components/Unfold";
import { cn } from "../../../lib/cn";
import { summarizeGroup, type StepItem } from "./entries";
import { KindIcon, StatusIcon } from "./icons";
import { TranscriptItem } from "./TranscriptItem";

export interface StepGroupProps {
  items: StepItem[];
  // The group is the transcript's last entry while the run still works on it.
  shimmer: boolean;
  onConfirm: (confirmId: string, approved: boolean) => void;
}

export function StepGroup({ items, shimmer, onConfirm }: StepGroupProps) {
  const [open, setOpen] = useState(false);
  const { finished, failed, label, icon } = summarizeGroup(items);
  const shimmering = shimmer && !finished;
  return (
    <div>
      <button
        type="button"
        aria-expanded={open}
        data-testid="step-group"
        className={cn(
          "relative ml-[2.25rem] flex w-[calc(100%-2.25rem)] min-w-0 items-center gap-[7px] overflow-hidden rounded-[8px] px-[8px] py-[4px] text-left text-[12px] font-medium transition-colors",
          failed ? "text-destructive hover:bg-(--danger-bg)" : "text-muted-foreground hover:bg-(--marker-bg)",
          shimmering && "bg-(--marker-bg)",
        )}
        onClick={() => setOpen((o) => !o)}
      >
        <StatusIcon finished={finished} failed={failed} />
        <KindIcon kind={icon} />
        <span className="min-w-0 flex-1 truncate">{label}</span>
        {items.length > 1 && <span className="shrink-0 text-[10px] text-muted-foreground tabular-nums">{items.length} steps</span>}
        <ChevronDown size={13} className={cn("shrink-0 transition-transform", open && "rotate-180")} aria-hidden />
        {shimmering && <span className="step-shimmer-overlay" aria-hidden />}
      </button>
      <Unfold open={open}>
        <div className="mt-[6px] ml-[2.625rem] flex flex-col gap-[0.375rem] border-l border-(--glass-border) py-[2px]">
          {items.map((item, i) => (
            <TranscriptItem key={i} item={item} onConfirm={onConfirm} nested />
          ))}
        </div>
      </Unfold>
    </div>
  );
}
