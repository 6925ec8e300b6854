// The card of one run beside the bubbles: its header (phase, title, pin, open, stop), its last steps with
// what it does now, the confirmation it waits for, and, while pinned, the grip that resizes it.
import { type MouseEvent, type PointerEvent as ReactPointerEvent, type Ref } from "react";
import { AnimatePresence, motion, type Transition, type Variants } from "motion/react";
import { Check, Clock, LoaderCircle, Pin, PinOff, Pointer, TriangleAlert, X } from "lucide-react";
import type { RunSummary } from "../../ipc/types";
import { EASE_OUT } from "../../lib/motion";
import { cardLine, PHASE_STATUS, STEPS_SHOWN } from "./orbModel";

export interface RunCardActions {
  onTogglePin: (id: string) => void;
  onOpen: (id: string) => void;
  onStop: (id: string) => void;
  onAnswer: (runId: string, confirmId: string, approved: boolean) => void;
  // A press on the header's own background: the window follows the pointer.
  onDrag: () => void;
  onGripPress: (event: ReactPointerEvent<HTMLDivElement>) => void;
}

export interface RunCardContentProps extends RunCardActions {
  run: RunSummary;
  pinned: boolean;
  // The width the content is laid out at, whatever the card's animated width.
  width: number;
  reducedMotion: boolean;
  contentRef: Ref<HTMLDivElement>;
}

const rise: Variants = {
  hidden: { opacity: 0, y: 4 },
  shown: { opacity: 1, y: 0, transition: { duration: 0.24, ease: EASE_OUT } },
};
const stagger: Variants = {
  hidden: {},
  shown: { transition: { staggerChildren: 0.045, delayChildren: 0.02 } },
};
const still: Transition = { duration: 0 };

function PhaseIcon({ run }: { run: RunSummary }) {
  switch (run.phase) {
    case "running":
      return <LoaderCircle size={14} className="spin" />;
    case "waiting":
      return <Clock size={14} />;
    case "confirm":
      return <TriangleAlert size={14} />;
    case "done":
      return <Check size={14} />;
    case "error":
      return <X size={14} />;
  }
}

function CardButton({ label, onClick, active, danger, children }: {
  label: string;
  onClick: () => void;
  active?: boolean;
  danger?: boolean;
  children: React.ReactNode;
}) {
  return (
    <button
      type="button"
      className="orb-card-button"
      title={label}
      aria-label={label}
      data-active={active || undefined}
      data-danger={danger || undefined}
      onClick={onClick}
    >
      {children}
    </button>
  );
}

// The steps block is left out when there are no steps and the run neither works nor waits.
const hasSteps = (run: RunSummary) => run.steps.length > 0 || cardLine(run) !== null;

function Steps({ run }: { run: RunSummary }) {
  const line = cardLine(run);
  const steps = run.steps.slice(-STEPS_SHOWN);
  return (
    <div className="orb-steps" data-testid="orb-steps">
      {steps.map((step, i) => (
        <div key={run.steps.length - steps.length + i} className="orb-step-line" data-testid="orb-step">
          {step.ok ? (
            <Check size={12} className="shrink-0 text-(--ok)" aria-label="Done" />
          ) : (
            <X size={12} className="shrink-0 text-(--danger)" aria-label="Failed" />
          )}
          <span>{step.text}</span>
        </div>
      ))}
      {line?.kind === "thinking" && (
        <div role="status" className="flex flex-col gap-[6px] pt-[2px]" data-testid="orb-thinking">
          <span className="sr-only">Thinking</span>
          <span className="orb-bar w-2/3" aria-hidden />
          <span className="orb-bar w-2/5" aria-hidden />
        </div>
      )}
      {line?.kind === "activity" && (
        <div className="orb-step-line" data-testid="orb-activity">
          <span className="orb-dot" aria-hidden>
            <span className="orb-dot-halo animate-ping" />
            <span className="orb-dot-core" />
          </span>
          <span className="min-w-0 flex-1">{line.text}</span>
          {line.step !== null && <span className="shrink-0 text-(--text-dim)">#{line.step}</span>}
        </div>
      )}
    </div>
  );
}

function Confirmation({ run, onAnswer, reducedMotion }: Pick<RunCardContentProps, "run" | "onAnswer" | "reducedMotion">) {
  const confirm = run.confirm;
  return (
    // Not animated when the card opens with it; unfolds and folds while the card is open.
    <AnimatePresence initial={false}>
      {confirm && (
        <motion.div
          key="confirm"
          className="overflow-hidden"
          initial={{ height: 0, opacity: 0 }}
          animate={{ height: "auto", opacity: 1 }}
          exit={{ height: 0, opacity: 0 }}
          transition={reducedMotion ? still : { duration: 0.24, ease: EASE_OUT }}
        >
          <div className="orb-confirm" data-testid="orb-confirm">
            <p className="orb-confirm-text">
              <TriangleAlert size={13} className="mt-[2px] shrink-0 text-(--warn)" aria-hidden />
              <span>{confirm.description}</span>
            </p>
            <div className="flex gap-[8px]">
              <button type="button" className="orb-allow" onClick={() => onAnswer(run.id, confirm.id, true)}>
                Allow
              </button>
              <button type="button" className="orb-deny" onClick={() => onAnswer(run.id, confirm.id, false)}>
                Deny
              </button>
            </div>
          </div>
        </motion.div>
      )}
    </AnimatePresence>
  );
}

export function RunCardContent(props: RunCardContentProps) {
  const { run, pinned, width, reducedMotion, contentRef } = props;
  const onHeaderPress = (event: MouseEvent<HTMLDivElement>) => {
    if (event.button === 0 && event.target === event.currentTarget) props.onDrag();
  };
  return (
    <>
      <motion.div
        ref={contentRef}
        className="orb-card-content"
        style={{ width }}
        variants={stagger}
        initial={reducedMotion ? false : "hidden"}
        animate="shown"
      >
        <motion.div className="orb-card-head" data-drag-region onMouseDown={onHeaderPress} variants={rise}>
          <span className="orb-card-icon" aria-hidden>
            <PhaseIcon run={run} />
          </span>
          <div className="mr-auto min-w-0">
            <h2 className="orb-card-title" title={run.title}>
              {run.title}
            </h2>
            <p className="orb-card-status" data-testid="orb-status">
              {PHASE_STATUS[run.phase]}
            </p>
          </div>
          <CardButton label={pinned ? "Unpin" : "Pin open"} active={pinned} onClick={() => props.onTogglePin(run.id)}>
            {pinned ? <PinOff size={13} /> : <Pin size={13} />}
          </CardButton>
          <CardButton label="Open in kivo" onClick={() => props.onOpen(run.id)}>
            <Pointer size={13} />
          </CardButton>
          <CardButton label="Stop run" danger onClick={() => props.onStop(run.id)}>
            <X size={13} />
          </CardButton>
        </motion.div>
        {hasSteps(run) && (
          <motion.div variants={rise}>
            <Steps run={run} />
          </motion.div>
        )}
        <Confirmation run={run} onAnswer={props.onAnswer} reducedMotion={reducedMotion} />
      </motion.div>
      {pinned && (
        <div className="orb-grip" title="Drag to resize" aria-hidden data-testid="orb-grip" onPointerDown={props.onGripPress} />
      )}
    </>
  );
}
