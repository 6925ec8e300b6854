import { act, useState } from "react";
import { fireEvent, render, screen } from "@testing-library/react";
import { describe, expect, it, vi } from "vitest";
import { setTransport } from "../../../ipc/transport";
import { FakeTransport } from "../../../testing/fake_transport";
import { holdHotkeys } from "./hotkeyPause";
import { ShortcutRecorder } from "./ShortcutRecorder";
import { keyCaps, type KeyPress } from "./shortcut_text";

type Mod = "ctrl" | "alt" | "shift" | "meta";
// One key press: the key's name, its physical code and the modifiers held.
const press = (key: string, code: string, ...mods: Mod[]): KeyPress => ({
  key,
  code,
  ctrlKey: mods.includes("ctrl"),
  altKey: mods.includes("alt"),
  shiftKey: mods.includes("shift"),
  metaKey: mods.includes("meta"),
});

function Harness({ initial, onChange }: { initial: string; onChange: (text: string) => void }) {
  const [value, setValue] = useState(initial);
  return (
    <>
      <input aria-label="elsewhere" />
      <ShortcutRecorder
        label="Selection popover"
        hint="hint"
        value={value}
        onChange={(text) => {
          onChange(text);
          setValue(text);
        }}
      />
    </>
  );
}

const caps = () => [...document.querySelectorAll(".shortcut-combo kbd")].map((k) => k.textContent);
const isRecording = () => document.querySelector(".shortcut-combo")!.classList.contains("recording");

describe("ShortcutRecorder", () => {
  it.each<[string, KeyPress[], string | null, boolean]>([
    // name, presses, stored text (null: unchanged), still recording afterwards
    ["modifiers alone keep recording", [press("Control", "ControlLeft", "ctrl"), press("Alt", "AltLeft", "ctrl", "alt")], null, true],
    ["Ctrl, Ctrl+Alt, then K", [press("Control", "ControlLeft", "ctrl"), press("Alt", "AltLeft", "ctrl", "alt"), press("k", "KeyK", "ctrl", "alt")], "Ctrl+Alt+KeyK", false],
    ["a key without a modifier is ignored", [press("k", "KeyK")], null, true],
    ["Escape cancels", [press("Escape", "Escape")], null, false],
    ["Escape with Ctrl held cancels too", [press("Escape", "Escape", "ctrl")], null, false],
    ["the physical key, not the shifted character", [press("!", "Digit1", "shift")], "Shift+Digit1", false],
    ["a function key", [press("F5", "F5", "alt")], "Alt+F5", false],
    ["modifiers in the fixed order", [press("ArrowUp", "ArrowUp", "meta", "shift", "alt", "ctrl")], "Ctrl+Alt+Shift+Super+ArrowUp", false],
    ["the Windows key is Super", [press("Meta", "MetaLeft", "meta"), press("e", "KeyE", "meta")], "Super+KeyE", false],
    ["AltGr alone keeps recording", [press("AltGraph", "AltRight", "ctrl", "alt")], null, true],
    ["a key with no physical code is ignored", [press("Unidentified", "", "ctrl")], null, true],
    ["Space on a non-Latin layout stays Space", [press(" ", "Space", "ctrl", "alt")], "Ctrl+Alt+Space", false],
    ["Backquote", [press("`", "Backquote", "ctrl")], "Ctrl+Backquote", false],
  ])("%s", (_name, presses, stored, recordingAfter) => {
    const onChange = vi.fn();
    render(<Harness initial="ctrl+alt+space" onChange={onChange} />);
    fireEvent.click(screen.getByRole("button", { name: "Record shortcut: Selection popover" }));
    expect(screen.getByText("Press keys…")).toBeTruthy();
    for (const p of presses) fireEvent.keyDown(window, p);
    expect(isRecording()).toBe(recordingAfter);
    if (stored === null) expect(onChange).not.toHaveBeenCalled();
    else expect(onChange.mock.calls).toEqual([[stored]]);
    if (!recordingAfter) expect(caps()).toEqual(keyCaps(stored ?? "ctrl+alt+space"));
  });

  it("takes key presses before the page sees them, and only while recording", () => {
    const pageKeys = vi.fn();
    render(<Harness initial="ctrl+alt+r" onChange={() => {}} />);
    const elsewhere = screen.getByLabelText("elsewhere");
    elsewhere.addEventListener("keydown", pageKeys);
    fireEvent.click(screen.getByRole("button", { name: "Record shortcut: Selection popover" }));
    const event = new KeyboardEvent("keydown", { key: "a", code: "KeyA", bubbles: true, cancelable: true });
    elsewhere.dispatchEvent(event);
    expect(pageKeys).not.toHaveBeenCalled();
    expect(event.defaultPrevented).toBe(true);

    fireEvent.click(screen.getByRole("button", { name: "Cancel recording: Selection popover" }));
    expect(isRecording()).toBe(false);
    expect(caps()).toEqual(["ctrl", "alt", "r"]);
    fireEvent.keyDown(elsewhere, { key: "a", code: "KeyA", ctrlKey: true });
    expect(pageKeys).toHaveBeenCalledTimes(1);
  });

  // How recording ends, and what the page told native code about kivo's own hotkeys meanwhile.
  it.each<[string, (view: ReturnType<typeof render>) => void]>([
    ["a recorded combination", () => fireEvent.keyDown(window, press(" ", "Space", "ctrl", "alt"))],
    ["Escape", () => fireEvent.keyDown(window, press("Escape", "Escape"))],
    ["Cancel", () => fireEvent.click(screen.getByRole("button", { name: "Cancel recording: Selection popover" }))],
    ["the window losing the focus", () => fireEvent.blur(window)],
    [
      "the window hidden",
      () => {
        Object.defineProperty(document, "visibilityState", { value: "hidden", configurable: true });
        fireEvent(document, new Event("visibilitychange"));
        delete (document as { visibilityState?: string }).visibilityState;
      },
    ],
    ["the recorder going away", (view) => view.unmount()],
    ["the page going away", () => fireEvent(window, new Event("pagehide"))],
  ])("pauses kivo's hotkeys while recording, and resumes them once it ends by %s", async (_name, end) => {
    const t = new FakeTransport().on("pause_hotkeys", null).on("resume_hotkeys", null);
    setTransport(t);
    const view = render(<Harness initial="ctrl+alt+space" onChange={() => {}} />);
    expect(t.calls).toEqual([]);
    fireEvent.click(screen.getByRole("button", { name: "Record shortcut: Selection popover" }));
    const pauses = t.callsOf("pause_hotkeys");
    expect(pauses).toHaveLength(1);
    expect(pauses[0].page).toEqual({ __channel__: expect.any(Number) });
    expect(t.callsOf("resume_hotkeys")).toEqual([]);
    act(() => end(view));
    expect(t.calls.map((c) => c.cmd)).toEqual(["pause_hotkeys", "resume_hotkeys"]);
    // Ended once, however many ways.
    act(() => fireEvent.blur(window));
    view.unmount();
    expect(t.callsOf("resume_hotkeys")).toHaveLength(1);
  });

  it("keeps the hotkeys paused until no recorder records", () => {
    const t = new FakeTransport().on("pause_hotkeys", null).on("resume_hotkeys", null);
    setTransport(t);
    const first = holdHotkeys();
    const second = holdHotkeys();
    first();
    first();
    expect(t.calls.map((c) => c.cmd)).toEqual(["pause_hotkeys"]);
    second();
    expect(t.calls.map((c) => c.cmd)).toEqual(["pause_hotkeys", "resume_hotkeys"]);
  });

  it("shows key caps: lower-case defaults as they are, codes shortened, Super as Win, empty as none", () => {
    expect(keyCaps("ctrl+alt+space")).toEqual(["ctrl", "alt", "space"]);
    expect(keyCaps("Ctrl+Alt+KeyK")).toEqual(["Ctrl", "Alt", "K"]);
    expect(keyCaps("Shift+Digit1")).toEqual(["Shift", "1"]);
    expect(keyCaps("Super+F5")).toEqual(["Win", "F5"]);
    expect(keyCaps(" ctrl + + r ")).toEqual(["ctrl", "r"]);
    expect(keyCaps("")).toEqual([]);
  });
});
