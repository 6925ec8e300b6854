// kivo's global hotkeys are paused on the native side while any shortcut recorder records, so that a
// combination that is one of them reaches the recorder instead of starting its action. Each recorder holds
// the pause while it records and lets go when recording ends, however it ends; the hotkeys come back once
// nothing holds it. (Native code also ends the pause when the main window loses the focus or the page is
// gone.)
import { pauseHotkeys, resumeHotkeys } from "../../../ipc/commands";

let holders = 0;

// Holds the pause; returns the function that lets go of it (once, however often it is called).
export function holdHotkeys(): () => void {
  let held = true;
  if (holders++ === 0) void pauseHotkeys().catch(() => {});
  return () => {
    if (!held) return;
    held = false;
    if (--holders === 0) void resumeHotkeys().catch(() => {});
  };
}
