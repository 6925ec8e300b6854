// The card's size and the window size asked for it: the content is measured when the shown run changes and
// whenever its box changes size (unless the user sized the card), and the window is asked to hold the card
// before the card's first frame, and released once the card has finished closing.
import { useCallback, useLayoutEffect, useRef, useState, type RefObject } from "react";
import { orbSetExpanded } from "../../ipc/commands";
import { CARD_MIN_HEIGHT, cardSize, expandedSize, measuredHeight, type Size } from "./orbModel";

export interface CardSize {
  size: Size;
  // Attach to the card's content: the element measured.
  contentRef: RefObject<HTMLDivElement | null>;
  // Call when the card has finished its closing animation.
  onClosed: () => void;
}

const same = (a: Size | null, b: Size) => a !== null && a.width === b.width && a.height === b.height;

export function useCardSize(shownId: string | null, user: Size | null): CardSize {
  const contentRef = useRef<HTMLDivElement | null>(null);
  const [measured, setMeasured] = useState(CARD_MIN_HEIGHT);
  // The measured height as of this commit, for the size request that runs in the same commit.
  const latestMeasured = useRef(CARD_MIN_HEIGHT);
  const lastSent = useRef<Size | null>(null);
  const open = shownId !== null;
  const userSized = user !== null;

  // Declared before the request below, so that a request sees the height measured in the same commit.
  useLayoutEffect(() => {
    const content = contentRef.current;
    if (!open || userSized || !content) return;
    const measure = () => {
      latestMeasured.current = measuredHeight(content.scrollHeight);
      setMeasured(latestMeasured.current);
    };
    measure();
    if (typeof ResizeObserver === "undefined") return;
    const observer = new ResizeObserver(measure);
    observer.observe(content);
    return () => observer.disconnect();
  }, [open, shownId, userSized]);

  const size = cardSize(user, measured);
  useLayoutEffect(() => {
    if (!open) return;
    const wanted = cardSize(user, latestMeasured.current);
    if (same(lastSent.current, wanted)) return;
    lastSent.current = wanted;
    const window = expandedSize(wanted);
    orbSetExpanded(window.width, window.height).catch(() => {});
  }, [open, shownId, user, measured]);

  const onClosed = useCallback(() => {
    lastSent.current = null;
    orbSetExpanded(null, null).catch(() => {});
  }, []);

  return { size, contentRef, onClosed };
}
