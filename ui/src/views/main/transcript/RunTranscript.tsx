// One run of the runs store: the live screen panel or the page strip, then the transcript with its
// answers, confirmations, errors and folded steps. It calls no command itself.
import { useEffect, useMemo, useRef } from "react";
import { motion } from "motion/react";
import { Globe, LoaderCircle } from "lucide-react";
import { ErrorBoundary } from "../../../components/ErrorBoundary";
import { RENDERED_EVENT, type RenderedDetail } from "../../../components/markdown/renderedEvent";
import { cn } from "../../../lib/cn";
import { listItemVariants } from "../../../lib/motion";
import type { BrowserPage, RunItem, RunRecord, RunStatus, ScreenShot } from "../runs/runRecord";
import { buildEntries } from "./entries";
import { StepGroup } from "./StepGroup";
import { TranscriptItem } from "./TranscriptItem";

export interface RunTranscriptProps {
  record: RunRecord;
  onConfirm: (confirmId: string, approved: boolean) => void;
  onFollowup: (text: string) => void;
}

function StepBadge({ step }: { step: number }) {
  return (
    <span className="inline-flex shrink-0 items-center gap-[5px] rounded-full border border-(--glass-border) bg-(--bg-raised) px-[8px] py-[2px] text-[11px] text-muted-foreground shadow-(--glow-soft)">
      <LoaderCircle size={11} className="animate-spin text-primary" aria-hidden />
      step {step + 1}
    </span>
  );
}

function ScreenPanel({ shot, status }: { shot: ScreenShot; status: RunStatus }) {
  return (
    <div className="relative flex h-[42%] min-h-[11rem] shrink-0 items-center justify-center border-b border-(--glass-border) p-[10px]">
      <img
        src={`data:image/png;base64,${shot.image}`}
        alt={`screen at step ${shot.step + 1}`}
        className="max-h-full max-w-full rounded-[8px] object-contain"
      />
      {status === "running" && (
        <span className="absolute top-[10px] right-[12px]">
          <StepBadge step={shot.step} />
        </span>
      )}
    </div>
  );
}

function PageStrip({ page, status }: { page: BrowserPage; status: RunStatus }) {
  return (
    <div className="flex shrink-0 items-center gap-[8px] border-b border-(--glass-border) px-[16px] py-[8px] text-[12.5px]">
      <Globe size={14} className="shrink-0 text-primary" aria-hidden />
      <span className="max-w-[45%] truncate font-medium">{page.title || page.url}</span>
      <span className="min-w-0 flex-1 truncate text-muted-foreground">{page.url}</span>
      {status === "running" && <StepBadge step={page.step} />}
    </div>
  );
}

// An entry that failed to render: an answer shows its text as it stands, anything else a short line.
function EntryFailed({ item }: { item?: RunItem }) {
  if (item?.kind === "assistant") {
    const text = typeof item.text === "string" ? item.text.slice(0, 65536) : "";
    return <div className="ml-[2.25rem] text-[13.5px] whitespace-pre-wrap break-words">{text}</div>;
  }
  return <p className="ml-[2.25rem] text-[12px] text-muted-foreground italic">This step could not be shown.</p>;
}

export function RunTranscript({ record, onConfirm, onFollowup }: RunTranscriptProps) {
  const entries = useMemo(() => buildEntries(record.items), [record.items]);
  const scroller = useRef<HTMLDivElement>(null);
  const end = useRef<HTMLDivElement>(null);
  const count = record.items.length;
  // The end is scrolled into view again when an answer has filled in after it was scrolled to, unless the
  // user scrolled meanwhile.
  const following = useRef(true);
  useEffect(() => {
    following.current = true;
    end.current?.scrollIntoView?.({ behavior: "smooth", block: "end" });
  }, [count]);
  useEffect(() => {
    const el = scroller.current;
    if (!el) return;
    // Once a frame at most: each scroll lays the page out (which is why an answer, which may fill in over
    // many frames, is followed only once it is complete, and a long one not at all: the scroll would lay
    // all of it out).
    let frame = 0;
    const onRendered = (event: Event) => {
      const detail = (event as CustomEvent<RenderedDetail>).detail;
      if (!detail?.complete || detail.long) return;
      if (!following.current || frame !== 0) return;
      frame = requestAnimationFrame(() => {
        frame = 0;
        if (following.current) end.current?.scrollIntoView?.({ block: "end" });
      });
    };
    const stop = () => {
      following.current = false;
    };
    el.addEventListener(RENDERED_EVENT, onRendered);
    el.addEventListener("wheel", stop, { passive: true });
    el.addEventListener("touchmove", stop, { passive: true });
    el.addEventListener("keydown", stop);
    return () => {
      cancelAnimationFrame(frame);
      el.removeEventListener(RENDERED_EVENT, onRendered);
      el.removeEventListener("wheel", stop);
      el.removeEventListener("touchmove", stop);
      el.removeEventListener("keydown", stop);
    };
  }, []);

  const finished = record.status === "done" || record.status === "error";
  const lastIndex = count - 1;
  return (
    <div className="flex h-full min-h-0 flex-col" data-testid="run-transcript">
      {record.shot ? (
        <ScreenPanel shot={record.shot} status={record.status} />
      ) : record.page ? (
        <PageStrip page={record.page} status={record.status} />
      ) : null}
      {/* Its size never depends on what it holds (contained): an answer that grows or fills in makes the
          page lay out and repaint this box alone, not the window around it. */}
      <div ref={scroller} className="min-h-0 flex-1 overflow-y-auto [contain:strict]">
        <div className="mx-auto flex max-w-[64rem] flex-col gap-[0.625rem] p-[1.5rem]">
          {entries.map((entry, position) => {
            const key = entry.type === "group" ? `g${entry.startIndex}` : `s${entry.index}`;
            const roomy =
              entry.type === "single" && position > 0 && (entry.item.kind === "user" || entry.item.kind === "assistant");
            return (
              <motion.div key={key} className={cn(roomy && "mt-[0.5rem]")} variants={listItemVariants} initial="hidden" animate="shown">
                <ErrorBoundary
                  resetKey={entry.type === "group" ? entry.items : entry.item}
                  fallback={<EntryFailed item={entry.type === "single" ? entry.item : undefined} />}
                >
                  {entry.type === "group" ? (
                    <StepGroup items={entry.items} shimmer={position === entries.length - 1 && !finished} onConfirm={onConfirm} />
                  ) : (
                    <TranscriptItem
                      item={entry.item}
                      onConfirm={onConfirm}
                      onFollowup={finished && entry.index === lastIndex ? onFollowup : undefined}
                    />
                  )}
                </ErrorBoundary>
              </motion.div>
            );
          })}
          <div ref={end} aria-hidden />
        </div>
      </div>
    </div>
  );
}
