// The popover's hints: the text of the `data-hint` of the control under the pointer, shown inside the page
// after a moment. A hint of the window system (a `title`) would be a window of its own, standing outside
// the popover and staying on screen after its control was clicked and the view changed; this one hides
// as soon as its control is pressed (and does not come back until the pointer has left it), when a key
// is pressed, and when the view changes.
import { useEffect, useLayoutEffect, useRef, useState } from "react";

export const HINT_DELAY_MS = 500;
// A hint shows at most this many characters of a long text (the selection chip's).
export const HINT_MAX_CHARS = 400;

export const clipHint = (text: string) => (text.length > HINT_MAX_CHARS ? `${text.slice(0, HINT_MAX_CHARS)}…` : text);
const EDGE = 6;
const GAP = 6;

interface Shown {
  text: string;
  anchor: DOMRect;
}

export interface HintPlace {
  left: number;
  top: number;
}

// Above the control, else below it; always inside the viewport.
export function placeHint(anchor: DOMRect, width: number, height: number, viewport: { width: number; height: number }): HintPlace {
  const left = Math.max(EDGE, Math.min(anchor.left + anchor.width / 2 - width / 2, viewport.width - width - EDGE));
  let top = anchor.top - height - GAP;
  if (top < EDGE) top = anchor.bottom + GAP;
  top = Math.max(EDGE, Math.min(top, viewport.height - height - EDGE));
  return { left, top };
}

// `resetKey`: a change (the view's state) hides the hint.
export function PopoverHint({ resetKey }: { resetKey: string }) {
  const [shown, setShown] = useState<Shown | null>(null);
  const [place, setPlace] = useState<HintPlace | null>(null);
  const hintRef = useRef<HTMLDivElement>(null);
  const hideRef = useRef<() => void>(() => {});

  useEffect(() => {
    let timer: ReturnType<typeof setTimeout> | null = null;
    // The control under the pointer, and whether it was pressed since the pointer came onto it.
    let current: Element | null = null;
    let pressed = false;
    const hide = () => {
      if (timer !== null) clearTimeout(timer);
      timer = null;
      setShown(null);
    };
    hideRef.current = hide;
    const onOver = (e: PointerEvent) => {
      const target = (e.target as Element | null)?.closest?.("[data-hint]") ?? null;
      if (target === current) return;
      hide();
      current = target;
      pressed = false;
      if (!target) return;
      timer = setTimeout(() => {
        timer = null;
        const text = target.getAttribute("data-hint");
        if (!pressed && text && target.isConnected) setShown({ text, anchor: target.getBoundingClientRect() });
      }, HINT_DELAY_MS);
    };
    const onOut = (e: PointerEvent) => {
      const into = (e.relatedTarget as Element | null)?.closest?.("[data-hint]") ?? null;
      if (into === current) return;
      hide();
      current = null;
    };
    const onPress = () => {
      pressed = true;
      hide();
    };
    document.addEventListener("pointerover", onOver);
    document.addEventListener("pointerout", onOut);
    document.addEventListener("pointerdown", onPress, true);
    document.addEventListener("click", onPress, true);
    document.addEventListener("keydown", onPress, true);
    document.addEventListener("scroll", hide, true);
    window.addEventListener("blur", hide);
    return () => {
      hide();
      document.removeEventListener("pointerover", onOver);
      document.removeEventListener("pointerout", onOut);
      document.removeEventListener("pointerdown", onPress, true);
      document.removeEventListener("click", onPress, true);
      document.removeEventListener("keydown", onPress, true);
      document.removeEventListener("scroll", hide, true);
      window.removeEventListener("blur", hide);
    };
  }, []);

  useEffect(() => hideRef.current(), [resetKey]);

  useLayoutEffect(() => {
    const hint = hintRef.current;
    if (!shown || !hint) return setPlace(null);
    const viewport = { width: document.documentElement.clientWidth, height: document.documentElement.clientHeight };
    setPlace(placeHint(shown.anchor, hint.offsetWidth, hint.offsetHeight, viewport));
  }, [shown]);

  if (!shown) return null;
  return (
    <div
      ref={hintRef}
      role="tooltip"
      data-testid="hint"
      className="pointer-events-none fixed z-[10005] w-max max-w-[calc(100vw-12px)] rounded-[8px] border border-(--glass-border) bg-(--bg-input) px-[8px] py-[4px] text-[11.5px] leading-[1.4] [overflow-wrap:anywhere] whitespace-pre-wrap text-(--text) shadow-md"
      style={{ left: place?.left ?? 0, top: place?.top ?? 0, visibility: place ? "visible" : "hidden" }}
    >
      {shown.text}
    </div>
  );
}
