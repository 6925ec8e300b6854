// The orb window's page: one bubble per registered run in a column along the right edge, and to its left
// the card of one run: the run waiting for permission, else the run under the pointer, else the pinned run.
// The run list is the latest "runs:changed" payload; the page asks the window to hold the open card.
import { useEffect, useRef, useState, type PointerEvent as ReactPointerEvent } from "react";
import { AnimatePresence, motion, useReducedMotion, type Transition } from "motion/react";
import { agentCancel, agentConfirm, orbFocus, startDragging } from "../../ipc/commands";
import { EVENTS, useEvent } from "../../ipc/events";
import type { RunSummary } from "../../ipc/types";
import { firmSpring } from "../../lib/motion";
import {
  BUBBLE_SIZE,
  CARD_MARGIN_Y,
  CARD_WIDTH,
  cardBox,
  resizedCard,
  shownRun,
  togglePin,
  type Size,
} from "./orbModel";
import { RunBubble } from "./RunBubble";
import { RunCardContent } from "./RunCard";
import { useCardSize } from "./useCardSize";

const still: Transition = { duration: 0 };
const closing: Transition = { duration: 0.16, ease: [0.4, 0, 1, 1] };
const bubbleShape = { width: BUBBLE_SIZE, height: BUBBLE_SIZE, borderRadius: BUBBLE_SIZE / 2 };

// Commands sent without waiting: a failure changes nothing, the next "runs:changed" shows the truth.
const fire = (call: Promise<unknown>) => void call.catch(() => {});

export function OrbView() {
  const [runs, setRuns] = useState<RunSummary[]>([]);
  const [hovered, setHovered] = useState<string | null>(null);
  const [pinned, setPinned] = useState<string | null>(null);
  const [userSize, setUserSize] = useState<Size | null>(null);
  const reducedMotion = useReducedMotion() ?? false;

  useEvent<RunSummary[]>(EVENTS.runsChanged, (event) => setRuns(Array.isArray(event.payload) ? event.payload : []));

  // A pinned run that left the list takes its pin and the user's card size with it.
  if (pinned !== null && !runs.some((run) => run.id === pinned)) {
    setPinned(null);
    setUserSize(null);
  }

  const shown = shownRun(runs, hovered, pinned);
  const { size, cardRef, contentRef, onClosed } = useCardSize(shown?.id ?? null, userSize);

  const togglePinOf = (id: string) => {
    setPinned((current) => togglePin(current, id));
    setUserSize(null);
  };

  // Resizing by the grip: until the pointer is released, the card follows it from its top-right corner.
  // Screen coordinates, since the window itself widens to the left under the pointer.
  const endResize = useRef<(() => void) | null>(null);
  useEffect(() => () => endResize.current?.(), []);
  const onGripPress = (event: ReactPointerEvent<HTMLDivElement>) => {
    event.preventDefault();
    event.stopPropagation();
    endResize.current?.();
    const rendered = event.currentTarget.parentElement?.getBoundingClientRect().height ?? 0;
    const start = {
      x: event.screenX,
      y: event.screenY,
      width: userSize?.width ?? CARD_WIDTH,
      height: userSize?.height ?? (rendered > 0 ? Math.ceil(rendered) + CARD_MARGIN_Y : size.height),
    };
    event.currentTarget.setPointerCapture?.(event.pointerId);
    const move = (e: PointerEvent) => setUserSize(resizedCard(start, { x: e.screenX, y: e.screenY }));
    const stop = () => {
      window.removeEventListener("pointermove", move);
      window.removeEventListener("pointerup", stop);
      window.removeEventListener("pointercancel", stop);
      endResize.current = null;
    };
    window.addEventListener("pointermove", move);
    window.addEventListener("pointerup", stop);
    window.addEventListener("pointercancel", stop);
    endResize.current = stop;
  };

  const box = cardBox(size);
  const transition: Transition = reducedMotion
    ? still
    : userSize
      ? { ...firmSpring, width: still, height: still }
      : firmSpring;

  return (
    <div className="orb-root" data-testid="orb" onMouseLeave={() => setHovered(null)}>
      <div className="orb-column" role="list" aria-label="Runs">
        {runs.map((run) => (
          <div key={run.id} className="orb-row" role="listitem">
            <RunBubble run={run} pinned={run.id === pinned} onHover={setHovered} onTogglePin={togglePinOf} />
          </div>
        ))}
      </div>
      <AnimatePresence onExitComplete={onClosed}>
        {shown && (
          <motion.section
            key="card"
            ref={cardRef}
            className="orb-card"
            data-testid="orb-card"
            data-phase={shown.phase}
            data-alert={shown.confirm ? "" : undefined}
            aria-label={shown.title}
            initial={reducedMotion ? false : { ...bubbleShape, opacity: 0.4 }}
            animate={{ width: box.width, height: box.height, borderRadius: 16, opacity: 1 }}
            exit={{ ...bubbleShape, opacity: 0, transition: reducedMotion ? still : closing }}
            transition={transition}
          >
            <RunCardContent
              run={shown}
              pinned={shown.id === pinned}
              width={box.width - 2}
              reducedMotion={reducedMotion}
              contentRef={contentRef}
              onTogglePin={togglePinOf}
              onOpen={(id) => fire(orbFocus(id))}
              onStop={(id) => fire(agentCancel(id))}
              onAnswer={(runId, id, approved) => fire(agentConfirm(runId, id, approved))}
              onDrag={() => fire(startDragging())}
              onGripPress={onGripPress}
            />
          </motion.section>
        )}
      </AnimatePresence>
    </div>
  );
}
