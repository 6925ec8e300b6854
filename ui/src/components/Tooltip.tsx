// A hint shown beside its trigger: after a delay on hover or focus, at once on click or touch. Placed in
// the document body above everything, kept 8 px inside the viewport.
import {
  cloneElement,
  isValidElement,
  useCallback,
  useEffect,
  useId,
  useLayoutEffect,
  useRef,
  useState,
  type ReactElement,
  type ReactNode,
} from "react";
import { createPortal } from "react-dom";
import { AnimatePresence, motion } from "motion/react";
import { cn } from "../lib/cn";

export type TooltipPosition = "top" | "left" | "right";

export interface TooltipProps {
  content: ReactNode;
  position?: TooltipPosition;
  delay?: number;
  maxWidth?: number;
  className?: string;
  children: ReactNode;
}

const GAP = 8;
const EDGE = 8;
const SPRING = { type: "spring", stiffness: 500, damping: 30 } as const;

export interface Box {
  left: number;
  top: number;
  width: number;
  height: number;
}

export interface Viewport {
  width: number;
  height: number;
  scrollX: number;
  scrollY: number;
}

// Where the hint goes (page coordinates) for a trigger and hint measured in viewport coordinates.
export function placeTooltip(trigger: Box, hint: Box, position: TooltipPosition, view: Viewport) {
  let left: number;
  let top: number;
  if (position === "top") {
    left = trigger.left + trigger.width / 2 - hint.width / 2;
    top = trigger.top - hint.height - GAP;
  } else if (position === "left") {
    left = trigger.left - hint.width - GAP;
    top = trigger.top + trigger.height / 2 - hint.height / 2;
  } else {
    left = trigger.left + trigger.width + GAP;
    top = trigger.top + trigger.height / 2 - hint.height / 2;
  }
  left = Math.max(EDGE, Math.min(left, view.width - hint.width - EDGE));
  top = Math.max(EDGE, Math.min(top, view.height - hint.height - EDGE));
  return { left: left + view.scrollX, top: top + view.scrollY };
}

const ENTER_OFFSET: Record<TooltipPosition, { x?: number; y?: number }> = {
  top: { y: 10 },
  left: { x: 10 },
  right: { x: -10 },
};

function scrollableAncestors(el: Element | null): Element[] {
  const found: Element[] = [];
  for (let node = el?.parentElement; node; node = node.parentElement) {
    const { overflow, overflowX, overflowY } = getComputedStyle(node);
    if (/(auto|scroll|overlay)/.test(overflow + overflowX + overflowY)) found.push(node);
  }
  return found;
}

export function Tooltip({ content, position = "top", delay = 200, maxWidth = 250, className, children }: TooltipProps) {
  const [shown, setShown] = useState(false);
  const [place, setPlace] = useState<{ left: number; top: number; arrow: number } | null>(null);
  const triggerRef = useRef<HTMLSpanElement>(null);
  const hintRef = useRef<HTMLDivElement>(null);
  const showTimer = useRef<ReturnType<typeof setTimeout> | null>(null);

  const cancelShow = () => {
    if (showTimer.current !== null) clearTimeout(showTimer.current);
    showTimer.current = null;
  };
  const showLater = () => {
    cancelShow();
    showTimer.current = setTimeout(() => {
      showTimer.current = null;
      setShown(true);
    }, delay);
  };
  const hide = () => {
    cancelShow();
    setShown(false);
  };
  const toggle = () => {
    cancelShow();
    setShown((s) => !s);
  };

  const measure = useCallback(() => {
    const trigger = triggerRef.current?.getBoundingClientRect();
    const hint = hintRef.current;
    if (!trigger || !hint) return;
    const hintBox = { left: 0, top: 0, width: hint.offsetWidth, height: hint.offsetHeight };
    const view = {
      width: document.documentElement.clientWidth,
      height: document.documentElement.clientHeight,
      scrollX: window.scrollX,
      scrollY: window.scrollY,
    };
    const at = placeTooltip(trigger, hintBox, position, view);
    // The arrow points at the trigger's centre even when the hint was pushed away from an edge.
    const arrow =
      position === "top"
        ? trigger.left + trigger.width / 2 + view.scrollX - at.left
        : trigger.top + trigger.height / 2 + view.scrollY - at.top;
    const length = position === "top" ? hintBox.width : hintBox.height;
    setPlace({ ...at, arrow: Math.max(10, Math.min(arrow, length - 10)) });
  }, [position]);

  // Placed two animation frames after showing, once the hint has its size.
  useLayoutEffect(() => {
    if (!shown) return;
    setPlace(null);
    let second = 0;
    const first = requestAnimationFrame(() => {
      second = requestAnimationFrame(measure);
    });
    return () => {
      cancelAnimationFrame(first);
      cancelAnimationFrame(second);
    };
  }, [shown, measure]);

  // While shown: follow scrolling and resizing, and hide on a press outside the hint and the trigger.
  useEffect(() => {
    if (!shown) return;
    const scrollers = [window, ...scrollableAncestors(triggerRef.current)];
    for (const s of scrollers) s.addEventListener("scroll", measure, { passive: true });
    window.addEventListener("resize", measure);
    const onPress = (event: Event) => {
      const target = event.target as Node | null;
      if (hintRef.current?.contains(target) || triggerRef.current?.contains(target)) return;
      hide();
    };
    document.addEventListener("mousedown", onPress, true);
    document.addEventListener("touchstart", onPress, true);
    return () => {
      for (const s of scrollers) s.removeEventListener("scroll", measure);
      window.removeEventListener("resize", measure);
      document.removeEventListener("mousedown", onPress, true);
      document.removeEventListener("touchstart", onPress, true);
    };
  }, [shown, measure]);

  useEffect(() => cancelShow, []);

  const offset = ENTER_OFFSET[position];
  const hint = (
    <AnimatePresence>
      {shown && (
        <motion.div
          ref={hintRef}
          role="tooltip"
          className={cn(
            "absolute z-[10005] w-max rounded-[8px] border px-[16px] py-[8px] text-[14px] shadow-md backdrop-blur-[2px]",
            "border-neutral-200 bg-white text-neutral-700",
            "theme-dark:border-neutral-700 theme-dark:bg-neutral-800 theme-dark:text-white",
            className,
          )}
          style={{
            maxWidth,
            left: place?.left ?? 0,
            top: place?.top ?? 0,
            visibility: place ? "visible" : "hidden",
          }}
          initial={{ opacity: 0, ...offset }}
          animate={{ opacity: 1, x: 0, y: 0, scale: 1 }}
          exit={{ opacity: 0, scale: 0.95, ...offset }}
          transition={SPRING}
          onClick={(e) => e.stopPropagation()}
          onMouseDown={(e) => e.stopPropagation()}
        >
          {content}
          <span
            aria-hidden
            className={cn(
              "absolute size-[12px] rotate-45 border-neutral-200 bg-white theme-dark:border-neutral-700 theme-dark:bg-neutral-800",
              position === "top" && "-bottom-[6.5px] border-r border-b",
              position === "left" && "-right-[6.5px] border-t border-r",
              position === "right" && "-left-[6.5px] border-b border-l",
            )}
            style={
              position === "top"
                ? { left: (place?.arrow ?? 0) - 6 }
                : { top: (place?.arrow ?? 0) - 6 }
            }
          />
        </motion.div>
      )}
    </AnimatePresence>
  );

  // The trigger is described by the hint's text (kept in the page, hidden, while the hint is not shown),
  // unless that text is already the trigger's name.
  const descriptionId = useId();
  const { trigger, described } = describedTrigger(children, content, descriptionId);

  return (
    <>
      <span
        ref={triggerRef}
        className="inline-block cursor-help"
        aria-describedby={described ? undefined : descriptionId}
        onMouseEnter={showLater}
        onMouseLeave={hide}
        onFocus={showLater}
        onBlur={hide}
        onClick={toggle}
      >
        {trigger}
        <span id={descriptionId} hidden>
          {content}
        </span>
      </span>
      {createPortal(hint, document.body)}
    </>
  );
}

type TriggerProps = { "aria-describedby"?: string; "aria-label"?: string };

// The trigger element with `descriptionId` added to its description; `described` is false when the
// trigger is not one element, so that the wrapper has to carry the description.
function describedTrigger(children: ReactNode, content: ReactNode, descriptionId: string) {
  if (!isValidElement<TriggerProps>(children)) return { trigger: children, described: false };
  const props = children.props;
  if (typeof content === "string" && props["aria-label"] === content) return { trigger: children, described: true };
  const describedBy = [props["aria-describedby"], descriptionId].filter(Boolean).join(" ");
  return {
    trigger: cloneElement(children as ReactElement<TriggerProps>, { "aria-describedby": describedBy }),
    described: true,
  };
}
