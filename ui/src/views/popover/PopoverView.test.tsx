import { act } from "react";
import { fireEvent, render, screen } from "@testing-library/react";
import { afterEach, describe, expect, it, vi } from "vitest";
import { FakeTransport } from "../../testing/fake_transport";
import { fakeClockWithoutAnimations, settle } from "../../testing/fake_clock";
import { setTransport, type Json, type JsonObject } from "../../ipc/transport";
import type { SelectionRecord, TextActionEvent } from "../../ipc/types";
import { toaster } from "../../components/toast/toaster";
import { COPIED_MS, EMPTY_ANSWER_ERROR, PopoverView } from "./PopoverView";
import { popoverSize } from "./popoverActions";
import { HINT_DELAY_MS, HINT_MAX_CHARS } from "./PopoverHint";
import { KEY_RELEASE_WAIT_MS } from "./keysHeld";
import { FRESH_AFTER_OPENINGS, FRESH_HIDDEN_MS, pageLoader } from "./freshPage";

fakeClockWithoutAnimations();
afterEach(() => act(() => toaster.clear()));

const json = (value: unknown) => value as Json;
const record = (text: string, extra: Partial<SelectionRecord> = {}): SelectionRecord => ({
  text,
  error: null,
  supports_replace: true,
  office_app: null,
  ...extra,
});

// One run_text_action call in flight: its arguments, a way to send on its channel and to end it.
interface ActionCall {
  args: JsonObject;
  send: (event: TextActionEvent) => void;
  resolve: () => void;
  reject: (message: string) => void;
}

function native(initial: SelectionRecord | null = null) {
  const actions: ActionCall[] = [];
  let paste: { fail?: string } = {};
  const transport = new FakeTransport("popover")
    .on("get_selection", json(initial))
    .on("resize_popover", null)
    .on("hide_popover", null)
    .on("spawn_agent", "run-1")
    .on("copy_result", null)
    .on("begin_popover_drag", null)
    .on("plugin:window|start_dragging", null)
    .on("apply_replacement", () => {
      if (paste.fail) throw paste.fail;
      return null;
    })
    .on("run_text_action", (args, ctx) => {
      const channel = ctx.channel(args.onEvent);
      return new Promise((resolve, reject) =>
        actions.push({ args, send: (e) => channel.send(e), resolve: () => resolve(null), reject }),
      );
    });
  return {
    transport,
    actions,
    failPaste: (message?: string) => (paste = { fail: message }),
  };
}

async function mount(initial: SelectionRecord | null = record("teh quick fox")) {
  const n = native(initial);
  setTransport(n.transport);
  render(<PopoverView />);
  await settle();
  return n;
}

const shown = () =>
  ["capture-error", "working", "result", "compose"].find((id) => screen.queryByTestId(id) !== null) ?? "none";
const lastSize = (t: FakeTransport) => {
  const calls = t.callsOf("resize_popover");
  const last = calls[calls.length - 1];
  return [last.width, last.height];
};
const click = async (name: string) => {
  fireEvent.click(screen.getByRole("button", { name }));
  await settle();
};
const send = async (call: ActionCall, ...events: TextActionEvent[]) => {
  for (const e of events) await act(async () => call.send(e));
  await settle();
};
// Types `text`; with `key`, Enter is then pressed (and, unless `hold`, released).
const typeInto = async (label: string, text: string, key?: { ctrlKey?: boolean; hold?: boolean }) => {
  const input = screen.getByRole("textbox", { name: label });
  fireEvent.change(input, { target: { value: text } });
  if (key) {
    const { hold, ...modifiers } = key;
    fireEvent.keyDown(input, { key: "Enter", code: "Enter", ...modifiers });
    if (!hold) fireEvent.keyUp(input, { key: "Enter", code: "Enter", ...modifiers });
  }
  await settle();
};

describe("window sizes", () => {
  it.each([
    [{ view: "working", loading: true, officeMode: true, hasText: true, growth: 30 }, [380, 128]],
    [{ view: "result", loading: false, officeMode: false, hasText: true, growth: 30 }, [440, 500]],
    [{ view: "compose", loading: true, officeMode: false, hasText: true, growth: 0 }, [380, 152]],
    [{ view: "compose", loading: false, officeMode: true, hasText: true, growth: 20 }, [380, 136]],
    [{ view: "compose", loading: false, officeMode: false, hasText: true, growth: 20 }, [380, 222]],
    [{ view: "compose", loading: false, officeMode: false, hasText: false, growth: 0 }, [380, 116]],
  ] as const)("%j → %j", (inputs, size) => {
    expect(popoverSize(inputs)).toEqual(size);
  });
});

describe("the popover's states", () => {
  it("loads the selection, then shows the chip and quick actions at 380×202", async () => {
    const { transport } = await mount();
    expect(shown()).toBe("compose");
    expect(screen.getByTestId("selection-chip").textContent).toContain("teh quick fox");
    expect(screen.getAllByRole("button").map((b) => b.getAttribute("aria-label"))).toEqual([
      "Discard selection",
      "Improve",
      "Fix grammar",
      "Summarize",
      "Translate",
      "Explain",
      "Run",
    ]);
    expect(lastSize(transport)).toEqual([380, 202]);
    expect(document.activeElement).toBe(screen.getByRole("textbox", { name: "Instruction" }));
  });

  it("while get_selection fails it stays loading until selection:new, and a capture error takes every place", async () => {
    const n = native();
    n.transport.on("get_selection", () => {
      throw "not yet";
    });
    setTransport(n.transport);
    render(<PopoverView />);
    await settle();
    const { transport } = n;
    expect(screen.getByText("Reading your selection…")).toBeTruthy();
    expect(lastSize(transport)).toEqual([380, 152]);
    await act(async () => transport.emit("selection:new", record("", { error: "failed to initialize input synthesis" })));
    await settle();
    expect(shown()).toBe("capture-error");
    expect(screen.getByText("failed to initialize input synthesis")).toBeTruthy();
    await act(async () => transport.emit("selection:capturing"));
    await settle();
    expect(screen.getByText("Reading your selection…")).toBeTruthy();
    await act(async () => transport.emit("selection:new", record("")));
    await settle();
    expect(screen.queryByTestId("selection-chip")).toBeNull();
    expect(screen.queryByRole("button", { name: "Improve" })).toBeNull();
    expect(lastSize(transport)).toEqual([380, 116]);
  });

  // Each row: the action started, the messages on its channel, what shows then, what was pasted, and
  // the error shown.
  it.each([
    ["improve replaces by itself and resets", "Improve", [{ type: "delta", text: "the " }, { type: "delta", text: "quick fox" }, { type: "done", full: "the quick fox" }], "compose", ["the quick fox"], null],
    ["summarize streams into the result", "Summarize", [{ type: "delta", text: "A fox." }, { type: "done", full: "A fox." }], "result", [], null],
    ["a blank answer under automatic replacement shows an error", "Translate", [{ type: "done", full: "  " }], "result", [], EMPTY_ANSWER_ERROR],
    ["a failed stream shows its error", "Fix grammar", [{ type: "delta", text: "par" }, { type: "error", message: "stream broke" }], "result", [], "stream broke"],
  ] as const)("%s", async (_name, button, events, finalView, pasted, error) => {
    const { transport, actions } = await mount();
    await click(button);
    expect(shown()).toBe(button === "Summarize" ? "result" : "working");
    await send(actions[0], ...(events as readonly TextActionEvent[]));
    expect(shown()).toBe(finalView);
    expect(transport.callsOf("apply_replacement").map((a) => a.text)).toEqual(pasted);
    expect(screen.queryByTestId("result-error")?.textContent ?? null).toBe(error);
    expect(actions[0].args).toMatchObject({ text: "teh quick fox", instruction: null, history: [] });
  });

  it("a typed instruction waits for its mode: an edit pastes, a question shows, a task goes to the agent", async () => {
    const { transport, actions } = await mount();
    await typeInto("Instruction", "make it formal", {});
    expect(shown()).toBe("working");
    expect(actions[0].args).toMatchObject({ action: "custom", text: "teh quick fox", instruction: "make it formal" });
    await send(actions[0], { type: "mode", replace: true }, { type: "done", full: "The quick fox." });
    expect(transport.callsOf("apply_replacement")).toEqual([{ text: "The quick fox." }]);
    expect(shown()).toBe("compose");

    await typeInto("Instruction", "what is this?", {});
    await send(actions[1], { type: "mode", replace: false });
    expect(shown()).toBe("result");
    await send(actions[1], { type: "delta", text: "A typo." }, { type: "done", full: "A typo." });
    expect(transport.callsOf("apply_replacement")).toHaveLength(1);

    // The buttons send what was typed as Enter does. The page holds no form element: the web engine keeps
    // every one that was ever in the page alive.
    await typeInto("Follow-up", "why?");
    await click("Send");
    expect(actions[2].args).toMatchObject({ instruction: "why?" });
    expect(document.querySelector("form")).toBeNull();
    await send(actions[2], { type: "done", full: "Because." });

    await click("Back");
    expect(document.querySelector("form")).toBeNull();
    await typeInto("Instruction", "summarize it");
    await click("Run");
    expect(actions[3].args).toMatchObject({ action: "custom", instruction: "summarize it" });
    await send(actions[3], { type: "mode", replace: false }, { type: "done", full: "Short." });

    await click("Back");
    await typeInto("Instruction", "email this to Bob", {});
    await send(actions[4], { type: "handoff", prompt: "email this to Bob", attachment: "teh quick fox" });
    expect(transport.callsOf("spawn_agent")).toEqual([{ prompt: "email this to Bob", attachment: "teh quick fox", officeApp: null }]);
    expect(transport.callsOf("hide_popover")).toHaveLength(1);
    expect(shown()).toBe("compose");
  });

  it("drops every message of an earlier request or capture", async () => {
    const { transport, actions } = await mount();
    await click("Summarize");
    await send(actions[0], { type: "delta", text: "old " });
    // A new capture resets the view; the old channel keeps streaming.
    await act(async () => transport.emit("selection:capturing"));
    await act(async () => transport.emit("selection:new", record("second text")));
    await settle();
    await send(actions[0], { type: "delta", text: "stale" }, { type: "done", full: "old stale" }, { type: "error", message: "late" });
    expect(shown()).toBe("compose");
    await click("Improve");
    await send(actions[0], { type: "done", full: "stale paste" });
    expect(shown()).toBe("working");
    await act(async () => actions[0].reject("late rejection"));
    await send(actions[1], { type: "done", full: "second fixed" });
    expect(transport.callsOf("apply_replacement")).toEqual([{ text: "second fixed" }]);
    expect(toaster.toasts.length).toBe(0);
  });

  it("follow-ups carry the history; Regenerate starts afresh; Insert and Copy act on the answer", async () => {
    const { transport, actions, failPaste } = await mount();
    await click("Explain");
    await send(actions[0], { type: "delta", text: "It is a typo." }, { type: "done", full: "It is a typo." });
    await typeInto("Follow-up", "fix it", {});
    expect(actions[1].args).toMatchObject({
      action: "custom",
      instruction: "fix it",
      history: [
        { role: "user", content: "Explain the selected text." },
        { role: "assistant", content: "It is a typo." },
      ],
    });
    await send(actions[1], { type: "mode", replace: true }, { type: "delta", text: "the quick fox" }, { type: "done", full: "the quick fox" });
    expect(shown()).toBe("result");
    expect(transport.callsOf("apply_replacement")).toEqual([]);

    await click("Copy");
    expect(transport.callsOf("copy_result")).toEqual([{ text: "the quick fox" }]);
    expect(screen.getByRole("button", { name: "Copied" })).toBeTruthy();
    await settle(COPIED_MS);
    expect(screen.getByRole("button", { name: "Copy" })).toBeTruthy();

    failPaste("the program you selected the text in is no longer in front");
    await click("Insert");
    expect(shown()).toBe("result");
    expect(screen.getByTestId("result-error").textContent).toBe("the program you selected the text in is no longer in front");

    await click("Regenerate");
    expect(actions[2].args).toMatchObject({ action: "custom", instruction: "fix it", history: [] });
    expect(shown()).toBe("working");
  });

  it("Ctrl+Enter hands to the agent; office mode hands every instruction over without the text", async () => {
    const { transport } = await mount();
    await typeInto("Instruction", "put this in a doc", { ctrlKey: true });
    expect(transport.callsOf("spawn_agent")).toEqual([{ prompt: "put this in a doc", attachment: "teh quick fox", officeApp: null }]);
    await act(async () => transport.emit("selection:new", record("A1:B2", { office_app: "excel" })));
    await settle();
    expect(screen.queryByTestId("selection-chip")).toBeNull();
    expect(screen.getByRole("textbox", { name: "Instruction" }).getAttribute("placeholder")).toBe("Ask kivo to edit this…");
    await typeInto("Instruction", "sum column B", {});
    expect(transport.callsOf("spawn_agent")[1]).toEqual({ prompt: "sum column B", attachment: null, officeApp: "excel" });
    expect(transport.callsOf("hide_popover")).toHaveLength(2);
  });

  it("a cut selection is never replaced: no automatic paste, no Insert, and a note says why", async () => {
    const { transport, actions } = await mount(record("x".repeat(32768), { supports_replace: false }));
    await click("Improve");
    expect(shown()).toBe("result");
    await send(actions[0], { type: "delta", text: "better" }, { type: "done", full: "better" });
    expect(transport.callsOf("apply_replacement")).toEqual([]);
    expect(screen.queryByRole("button", { name: "Insert" })).toBeNull();
    expect(screen.getByTestId("cut-note")).toBeTruthy();
  });

  it("Discard empties the selection; Escape hides without changing the view", async () => {
    const { transport, actions } = await mount();
    await click("Discard selection");
    expect(lastSize(transport)).toEqual([380, 116]);
    await typeInto("Instruction", "write a haiku", {});
    expect(actions[0].args).toMatchObject({ action: "custom", text: "" });
    expect(shown()).toBe("result");
    fireEvent.keyDown(window, { key: "Escape", code: "Escape" });
    fireEvent.keyUp(window, { key: "Escape", code: "Escape" });
    await settle();
    expect(transport.callsOf("hide_popover")).toHaveLength(1);
    expect(shown()).toBe("result");
  });
});

// A popover that hides while a key is down leaves the key's release to the next window, and the next
// opening lost the first key typed into it.
describe("the popover hides only once the keys pressed in it are released", () => {
  it("Escape hides on its release, and at the latest after the wait when the release never comes", async () => {
    const { transport } = await mount();
    fireEvent.keyDown(window, { key: "Escape", code: "Escape" });
    await settle(300);
    expect(transport.callsOf("hide_popover")).toHaveLength(0);
    fireEvent.keyUp(window, { key: "Escape", code: "Escape" });
    await settle();
    expect(transport.callsOf("hide_popover")).toHaveLength(1);

    fireEvent.keyDown(window, { key: "Escape", code: "Escape" });
    await settle(KEY_RELEASE_WAIT_MS - 1);
    expect(transport.callsOf("hide_popover")).toHaveLength(1);
    await settle(1);
    expect(transport.callsOf("hide_popover")).toHaveLength(2);
    // The window lost the focus: whatever was down counts as released.
    fireEvent.keyDown(window, { key: "Escape", code: "Escape" });
    fireEvent.blur(window);
    await settle();
    expect(transport.callsOf("hide_popover")).toHaveLength(3);
  });

  it("a hand-off and a paste started by a key wait for its release too", async () => {
    const { transport, actions } = await mount();
    await typeInto("Instruction", "put this in a doc", { ctrlKey: true, hold: true });
    expect(transport.callsOf("spawn_agent")).toHaveLength(1);
    expect(transport.callsOf("hide_popover")).toHaveLength(0);
    fireEvent.keyUp(window, { key: "Control", code: "ControlLeft" });
    fireEvent.keyUp(window, { key: "Enter", code: "Enter" });
    await settle();
    expect(transport.callsOf("hide_popover")).toHaveLength(1);

    await click("Summarize");
    await send(actions[0], { type: "delta", text: "A fox." }, { type: "done", full: "A fox." });
    const insert = screen.getByRole("button", { name: "Insert" });
    fireEvent.keyDown(insert, { key: "Enter", code: "Enter" });
    fireEvent.click(insert);
    await settle();
    expect(transport.callsOf("apply_replacement")).toHaveLength(0);
    fireEvent.keyUp(insert, { key: "Enter", code: "Enter" });
    await settle();
    expect(transport.callsOf("apply_replacement")).toEqual([{ text: "A fox." }]);
  });
});

describe("hints", () => {
  const hint = () => screen.queryByTestId("hint");

  it("show inside the page after a moment, hide when their control is pressed and stay hidden on it", async () => {
    await mount();
    expect(document.querySelectorAll("[title]")).toHaveLength(0);
    const improve = screen.getByRole("button", { name: "Improve" });
    fireEvent.pointerOver(improve);
    await settle(HINT_DELAY_MS - 1);
    expect(hint()).toBeNull();
    await settle(1);
    expect(hint()?.textContent).toBe("Improve");

    fireEvent.pointerDown(improve);
    await settle();
    expect(hint()).toBeNull();
    // Still on the control: it does not come back.
    fireEvent.pointerOver(improve);
    await settle(HINT_DELAY_MS * 2);
    expect(hint()).toBeNull();

    // Another control shows its own; a change of the view takes it away.
    const explain = screen.getByRole("button", { name: "Explain" });
    fireEvent.pointerOver(explain);
    await settle(HINT_DELAY_MS);
    expect(hint()?.textContent).toBe("Explain");
    fireEvent.click(explain);
    await settle();
    expect(shown()).toBe("result");
    expect(hint()).toBeNull();
  });

  it("the chip's hint shows the selection's start only", async () => {
    await mount(record("y".repeat(5000)));
    fireEvent.pointerOver(screen.getByTestId("selection-chip"));
    await settle(HINT_DELAY_MS);
    expect(hint()?.textContent).toBe(`${"y".repeat(HINT_MAX_CHARS)}…`);
  });
});

describe("starting afresh", () => {
  let visibility: DocumentVisibilityState = "visible";
  Object.defineProperty(document, "visibilityState", { configurable: true, get: () => visibility });
  const setVisible = async (visible: boolean) => {
    visibility = visible ? "visible" : "hidden";
    await act(async () => void document.dispatchEvent(new Event("visibilitychange")));
    await settle();
  };
  afterEach(() => {
    visibility = "visible";
    vi.restoreAllMocks();
  });

  // Opens the popover on a new selection: a capture while it is hidden, then the popover shown.
  const open = async (transport: FakeTransport, text = "teh quick fox") => {
    await act(async () => transport.emit("selection:capturing"));
    await act(async () => transport.emit("selection:new", record(text)));
    await setVisible(true);
  };

  it("loads the page again once it was opened often enough and stayed hidden, with nothing under way", async () => {
    const reload = vi.spyOn(pageLoader, "reload").mockImplementation(() => {});
    const { transport, actions } = await mount();
    await setVisible(false);
    for (let i = 1; i < FRESH_AFTER_OPENINGS; i++) {
      await open(transport);
      await setVisible(false);
      await settle(FRESH_HIDDEN_MS * 2);
    }
    expect(reload).not.toHaveBeenCalled();

    // The last opening starts an answer that streams on while the popover is hidden, then a paste: it
    // waits for both; shown again before the time is up, it waits anew.
    await open(transport);
    await click("Explain");
    await setVisible(false);
    await settle(FRESH_HIDDEN_MS * 2);
    expect(reload).not.toHaveBeenCalled();
    await send(actions[0], { type: "done", full: "A fox." });
    await settle(FRESH_HIDDEN_MS - 1);
    await setVisible(true);
    await click("Insert");
    await setVisible(false);
    await settle(FRESH_HIDDEN_MS * 2);
    expect(reload).toHaveBeenCalledTimes(1);
  });

  it("never while a capture waits to be shown, nor while a paste is under way", async () => {
    const reload = vi.spyOn(pageLoader, "reload").mockImplementation(() => {});
    let finishPaste = () => {};
    const { transport, actions } = await mount();
    transport.on("apply_replacement", () => new Promise((resolve) => (finishPaste = () => resolve(null))));
    for (let i = 0; i < FRESH_AFTER_OPENINGS; i++) {
      await open(transport);
      await setVisible(false);
    }
    // The tenth hide armed it; a capture takes it back until the popover was shown again.
    await act(async () => transport.emit("selection:capturing"));
    await settle(FRESH_HIDDEN_MS * 2);
    expect(reload).not.toHaveBeenCalled();
    await act(async () => transport.emit("selection:new", record("second text")));
    await setVisible(true);
    await click("Improve");
    await send(actions[0], { type: "done", full: "second fixed" });
    expect(shown()).toBe("working");
    await setVisible(false);
    await settle(FRESH_HIDDEN_MS * 2);
    expect(reload).not.toHaveBeenCalled();
    await act(async () => finishPaste());
    await settle(FRESH_HIDDEN_MS);
    expect(reload).toHaveBeenCalledTimes(1);
  });

  it("a capture while the popover is shown does not hold it off", async () => {
    const reload = vi.spyOn(pageLoader, "reload").mockImplementation(() => {});
    const { transport } = await mount();
    await setVisible(false);
    for (let i = 0; i < FRESH_AFTER_OPENINGS; i++) await open(transport);
    await act(async () => transport.emit("selection:capturing"));
    await act(async () => transport.emit("selection:new", record("again")));
    await setVisible(false);
    await settle(FRESH_HIDDEN_MS);
    expect(reload).toHaveBeenCalledTimes(1);
  });

  it("asks for the first selection once it listens for new ones", async () => {
    const { transport } = await mount();
    const order = transport.calls.map((c) => (c.cmd === "plugin:event|listen" ? `listen ${c.args.event}` : c.cmd));
    expect(order.indexOf("listen selection:new")).toBeGreaterThanOrEqual(0);
    expect(order.indexOf("get_selection")).toBeGreaterThan(order.indexOf("listen selection:new"));
  });
});
