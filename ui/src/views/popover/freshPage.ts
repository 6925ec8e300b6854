// The popover's page starts afresh now and then, while nobody looks at it.
//
// The web engine of the desktop windows keeps part of what each opening of the popover built (values of
// its styles, render objects, the objects of its older DOM interface it hands to its extensions) until the
// page's document goes: its process grew by 0.3 to 0.4 MB an action, however the page let go of them. So
// once the popover has been opened FRESH_AFTER_OPENINGS times, it loads its page again when it has been
// hidden for FRESH_HIDDEN_MS with nothing under way (no answer streaming, no paste) and no capture waiting
// for it to show. Nothing is lost: every opening starts from the native side's selection, which
// the page asks for as it starts.
import { useCallback, useEffect, useState } from "react";

export const FRESH_AFTER_OPENINGS = 10;
export const FRESH_HIDDEN_MS = 1500;

// How the page loads again; tests put their own here.
export const pageLoader = { reload: () => window.location.reload() };

const isHidden = () => document.visibilityState === "hidden";

// `busy`: something of this page is under way. Returns the function to call as a capture starts.
export function useFreshPage(busy: boolean): () => void {
  const [openings, setOpenings] = useState(0);
  const [hidden, setHidden] = useState(isHidden);
  // A capture started while the popover was hidden, and it was not shown since: it is about to be.
  const [capturing, setCapturing] = useState(false);

  useEffect(() => {
    const onChange = () => {
      setHidden(isHidden());
      if (!isHidden()) setCapturing(false);
    };
    document.addEventListener("visibilitychange", onChange);
    return () => document.removeEventListener("visibilitychange", onChange);
  }, []);

  useEffect(() => {
    if (!hidden || busy || capturing || openings < FRESH_AFTER_OPENINGS) return;
    const timer = setTimeout(() => pageLoader.reload(), FRESH_HIDDEN_MS);
    return () => clearTimeout(timer);
  }, [hidden, busy, capturing, openings]);

  return useCallback(() => {
    setOpenings((n) => n + 1);
    if (isHidden()) setCapturing(true);
  }, []);
}
