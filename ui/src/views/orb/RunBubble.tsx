// One run's bubble in the orb's column: a glass circle whose moving layers and icon say the run's phase.
// A click toggles the run's pin; the pointer entering it makes its run the hovered one.
import { useId } from "react";
import { Check, Clock, LoaderCircle, TriangleAlert, X } from "lucide-react";
import type { RunSummary } from "../../ipc/types";
import { PHASE_STATUS } from "./orbModel";

export interface RunBubbleProps {
  run: RunSummary;
  pinned: boolean;
  onHover: (id: string) => void;
  onTogglePin: (id: string) => void;
}

function BubbleIcon({ run }: { run: RunSummary }) {
  switch (run.phase) {
    case "running":
      // Drawn by the style sheet, so that the bubble's name stays the run's title; the description says it.
      return run.step !== null ? <span className="orb-step" data-step={run.step} /> : <LoaderCircle size={19} className="spin" />;
    case "waiting":
      return <Clock size={17} />;
    case "confirm":
      return <TriangleAlert size={17} />;
    case "done":
      return <Check size={18} />;
    case "error":
      return <X size={18} />;
  }
}

export function RunBubble({ run, pinned, onHover, onTogglePin }: RunBubbleProps) {
  const statusId = useId();
  return (
    <button
      type="button"
      className="orb-bubble"
      data-phase={run.phase}
      data-pinned={pinned || undefined}
      data-testid="orb-bubble"
      title={run.title}
      aria-label={run.title}
      aria-describedby={statusId}
      aria-pressed={pinned}
      onMouseEnter={() => onHover(run.id)}
      onClick={() => onTogglePin(run.id)}
    >
      <span className="orb-bubble-clip" aria-hidden>
        <span className="orb-plasma" />
        <span className="orb-face" />
        {run.phase === "waiting" && <span className="orb-sweep" />}
        {run.phase === "running" && (
          <>
            <span className="orb-outer">
              <span className="orb-outer-arc" />
              <span className="orb-comet" />
            </span>
            <span className="orb-inner-arc" />
          </>
        )}
      </span>
      <span className="orb-bubble-icon" aria-hidden>
        <BubbleIcon run={run} />
      </span>
      {run.phase === "confirm" && <span className="orb-alert-dot animate-run-dot-pulse" aria-hidden />}
      <span id={statusId} hidden>
        {run.phase === "running" && run.step !== null ? `${PHASE_STATUS.running}, step ${run.step}` : PHASE_STATUS[run.phase]}
      </span>
    </button>
  );
}
