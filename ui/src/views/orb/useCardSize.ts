// The card's size and the window size asked for it: the content is measured when the shown run changes and
// whenever its box changes size (unless the user sized the card), and the window is asked to hold the card
// before the card's first frame, and released once the card has finished closing.
//
// A card the user sizes with its grip asks for its window only once the card has taken that size on the
// page. The window's resize makes the web view paint the whole page afresh; a web view that paints without
// compositing blends every later frame over the pixels it already holds (what turns transparent keeps its
// old colour), so a card that grew after its window did would keep the card of the step before inside it.
// Asked in this order, the last thing painted after a resize is the whole card at its final size.
import { useCallback, useLayoutEffect, useRef, useState, type RefObject } from "react";
import { orbSetExpanded } from "../../ipc/commands";
import { CARD_MIN_HEIGHT, cardBox, cardSize, expandedSize, measuredHeight, type Size } from "./orbModel";

export interface CardSize {
  size: Size;
  // Attach to the card: the element whose rendered size a user-sized card waits for.
  cardRef: RefObject<HTMLElement | null>;
  // Attach to the card's content: the element measured.
  contentRef: RefObject<HTMLDivElement | null>;
  // Call when the card has finished its closing animation.
  onClosed: () => void;
}

const same = (a: Size | null, b: Size) => a !== null && a.width === b.width && a.height === b.height;

// Whether the card element is laid out at the box of `wanted`.
function rendersAt(card: HTMLElement, wanted: Size): boolean {
  const rect = card.getBoundingClientRect();
  const box = cardBox(wanted);
  return Math.round(rect.width) === box.width && Math.round(rect.height) === box.height;
}

export function useCardSize(shownId: string | null, user: Size | null): CardSize {
  const cardRef = useRef<HTMLElement | null>(null);
  const contentRef = useRef<HTMLDivElement | null>(null);
  const [measured, setMeasured] = useState(CARD_MIN_HEIGHT);
  // The measured height as of this commit, for the size request that runs in the same commit.
  const latestMeasured = useRef(CARD_MIN_HEIGHT);
  const lastSent = useRef<Size | null>(null);
  const open = shownId !== null;
  const userSized = user !== null;

  const request = useCallback((wanted: Size) => {
    if (same(lastSent.current, wanted)) return;
    lastSent.current = wanted;
    const window = expandedSize(wanted);
    orbSetExpanded(window.width, window.height).catch(() => {});
  }, []);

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
    const card = cardRef.current;
    // The user's size: asked for once the card is laid out at it (the observer also reports at once).
    if (user && card && typeof ResizeObserver !== "undefined") {
      const observer = new ResizeObserver(() => {
        if (rendersAt(card, user)) request(user);
      });
      observer.observe(card);
      return () => observer.disconnect();
    }
    request(cardSize(user, latestMeasured.current));
  }, [open, shownId, user, measured, request]);

  const onClosed = useCallback(() => {
    lastSent.current = null;
    orbSetExpanded(null, null).catch(() => {});
  }, []);

  return { size, cardRef, contentRef, onClosed };
}
