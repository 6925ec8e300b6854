// Lets go of the page's undo history.
//
// The web engine of the desktop windows keeps every edit made in a page's text fields for undo (each typed
// message, with the nodes it touched), without a bound, until a frame's document closes; removing a frame
// closes one and clears the history of the whole page. Fields call this once their text has gone where it
// was meant to go (a message sent, a popover started again), when nothing in them is left to undo: after
// the composer empties itself, undo could only put back pieces of earlier messages.
export function forgetEditHistory(doc: Document = document): void {
  if (!doc.body) return;
  const frame = doc.createElement("iframe");
  frame.hidden = true;
  frame.setAttribute("aria-hidden", "true");
  frame.tabIndex = -1;
  doc.body.append(frame);
  frame.remove();
}
