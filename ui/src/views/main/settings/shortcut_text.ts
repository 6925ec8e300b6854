// Shortcut texts: key names joined by "+". A recorded shortcut is the held modifiers in the order Ctrl,
// Alt, Shift, Super, then the physical key's code ("KeyK", "Digit1", "Space", "F5", "ArrowUp"). The
// native side's parser reads this form as well as the settings' lower-case defaults ("ctrl+alt+space").

export interface KeyPress {
  key: string;
  code: string;
  ctrlKey: boolean;
  altKey: boolean;
  shiftKey: boolean;
  metaKey: boolean;
}

export type RecorderStep =
  | { kind: "cancel" } // stop recording, shortcut unchanged
  | { kind: "ignore" } // keep recording
  | { kind: "record"; text: string }; // stop recording and store `text`

// Keys that are modifiers themselves; pressing one alone never ends recording. Besides the four the
// browser names everywhere, Linux desktops report AltGr and the Super/Hyper keys under these names.
const MODIFIER_KEYS = new Set(["Control", "Alt", "Shift", "Meta", "AltGraph", "OS", "Super", "Hyper"]);

// What one key press means to a recorder that is recording.
export function recorderStep(press: KeyPress): RecorderStep {
  if (press.key === "Escape") return { kind: "cancel" };
  if (MODIFIER_KEYS.has(press.key)) return { kind: "ignore" };
  const modifiers: string[] = [];
  if (press.ctrlKey) modifiers.push("Ctrl");
  if (press.altKey) modifiers.push("Alt");
  if (press.shiftKey) modifiers.push("Shift");
  if (press.metaKey) modifiers.push("Super");
  if (modifiers.length === 0) return { kind: "ignore" };
  // A press the web view cannot place on a physical key has no code to store.
  if (press.code === "" || press.code === "Unidentified") return { kind: "ignore" };
  return { kind: "record", text: [...modifiers, press.code].join("+") };
}

// The key caps of a shortcut text, in order: "ctrl+alt+space" → ctrl, alt, space; "Ctrl+Super+KeyK" →
// Ctrl, Win, K; "Shift+Digit1" → Shift, 1.
export function keyCaps(text: string): string[] {
  return text
    .split("+")
    .map((part) => part.trim())
    .filter((part) => part !== "")
    .map((part) => {
      if (part.startsWith("Key")) return part.slice(3);
      if (part.startsWith("Digit")) return part.slice(5);
      if (part === "Super") return "Win";
      return part;
    });
}
