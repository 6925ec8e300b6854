// Records a global shortcut by the keys the user presses. While recording, every key press on the window
// is taken before the page sees it, and kivo's own global hotkeys are paused so that they reach it too;
// Escape cancels, a modifier alone or a key without a modifier keeps recording, and the first key pressed
// with a modifier ends it with the new text. The window losing the focus or being hidden ends recording.
import { useEffect, useRef, useState } from "react";
import { Keyboard } from "lucide-react";
import { cn } from "../../../lib/cn";
import { holdHotkeys } from "./hotkeyPause";
import { keyCaps, recorderStep } from "./shortcut_text";

export interface ShortcutRecorderProps {
  label: string;
  hint: string;
  value: string;
  onChange: (text: string) => void;
}

export function ShortcutRecorder({ label, hint, value, onChange }: ShortcutRecorderProps) {
  const [recording, setRecording] = useState(false);
  const change = useRef(onChange);
  change.current = onChange;

  useEffect(() => {
    if (!recording) return;
    const release = holdHotkeys();
    const stop = () => setRecording(false);
    const onKeyDown = (event: KeyboardEvent) => {
      event.preventDefault();
      event.stopImmediatePropagation();
      const step = recorderStep(event);
      if (step.kind === "ignore") return;
      stop();
      if (step.kind === "record") change.current(step.text);
    };
    const onVisibility = () => {
      if (document.visibilityState === "hidden") stop();
    };
    window.addEventListener("keydown", onKeyDown, { capture: true });
    window.addEventListener("blur", stop);
    document.addEventListener("visibilitychange", onVisibility);
    // A page that goes away (a reload) does not unmount: the pause is let go of on the way out.
    window.addEventListener("pagehide", release);
    return () => {
      window.removeEventListener("keydown", onKeyDown, { capture: true });
      window.removeEventListener("blur", stop);
      document.removeEventListener("visibilitychange", onVisibility);
      window.removeEventListener("pagehide", release);
      release();
    };
  }, [recording]);

  // Tab, Enter and Space are keys to record too, so the way out is said on screen (and read out).
  return (
    <div className="shortcut-field">
      <div className="shortcut-meta">
        <span className="shortcut-label">{label}</span>
        <span className="shortcut-hint">{hint}</span>
        <span className="shortcut-hint" role="status">
          {recording ? "Press the new keys, or Esc to cancel." : ""}
        </span>
      </div>
      <div className="shortcut-control">
        <div className={cn("shortcut-combo", recording && "recording")} role="group" aria-label={`${label} shortcut`}>
          {recording ? (
            <span className="shortcut-recording">Press keys…</span>
          ) : (
            keyCaps(value).map((cap, i) => (
              <kbd key={i} className="kbd">
                {cap}
              </kbd>
            ))
          )}
        </div>
        <button
          type="button"
          className={cn("shortcut-record", recording && "on")}
          aria-label={recording ? `Cancel recording: ${label}` : `Record shortcut: ${label}`}
          onClick={() => setRecording((r) => !r)}
        >
          <Keyboard size={14} aria-hidden />
          {recording ? "Cancel" : "Record"}
        </button>
      </div>
    </div>
  );
}
