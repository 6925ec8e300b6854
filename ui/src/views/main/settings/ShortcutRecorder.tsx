// Records a global shortcut by the keys the user presses. While recording, every key press on the window
// is taken before the page sees it; Escape cancels, a modifier alone or a key without a modifier keeps
// recording, and the first key pressed with a modifier ends it with the new text.
import { useEffect, useState } from "react";
import { Keyboard } from "lucide-react";
import { cn } from "../../../lib/cn";
import { keyCaps, recorderStep } from "./shortcut_text";

export interface ShortcutRecorderProps {
  label: string;
  hint: string;
  value: string;
  onChange: (text: string) => void;
}

export function ShortcutRecorder({ label, hint, value, onChange }: ShortcutRecorderProps) {
  const [recording, setRecording] = useState(false);

  useEffect(() => {
    if (!recording) return;
    const onKeyDown = (event: KeyboardEvent) => {
      event.preventDefault();
      event.stopImmediatePropagation();
      const step = recorderStep(event);
      if (step.kind === "ignore") return;
      setRecording(false);
      if (step.kind === "record") onChange(step.text);
    };
    window.addEventListener("keydown", onKeyDown, { capture: true });
    return () => window.removeEventListener("keydown", onKeyDown, { capture: true });
  }, [recording, onChange]);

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
