import { act } from "react";
import { fireEvent, render, screen, within } from "@testing-library/react";
import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { FakeTransport } from "../../testing/fake_transport";
import { fakeClockWithoutAnimations, settle } from "../../testing/fake_clock";
import { setTransport } from "../../ipc/transport";
import type { RunPhase, RunSummary } from "../../ipc/types";
import { OrbView } from "./OrbView";

fakeClockWithoutAnimations();

const run = (id: string, phase: RunPhase = "running", extra: Partial<RunSummary> = {}): RunSummary => ({
  id,
  title: `Task ${id}`,
  phase,
  step: null,
  activity: null,
  steps: [],
  confirm: null,
  ...extra,
});
const asking = (id: string, confirmId = `c-${id}`) =>
  run(id, "confirm", { confirm: { id: confirmId, description: `May ${id} overwrite notes.txt?` } });

// The card content's scroll height as the page would measure it (jsdom lays nothing out).
let contentHeight = 0;
const scrollHeight = Object.getOwnPropertyDescriptor(HTMLElement.prototype, "scrollHeight");
beforeEach(() => {
  contentHeight = 0;
  Object.defineProperty(HTMLElement.prototype, "scrollHeight", {
    configurable: true,
    get() {
      return (this as HTMLElement).classList.contains("orb-card-content") ? contentHeight : 0;
    },
  });
});
afterEach(() => {
  if (scrollHeight) Object.defineProperty(HTMLElement.prototype, "scrollHeight", scrollHeight);
});

async function mountOrb(transport = new FakeTransport("orb")) {
  for (const cmd of ["orb_set_expanded", "orb_focus", "agent_cancel", "agent_confirm", "plugin:window|start_dragging"]) {
    transport.on(cmd, null);
  }
  setTransport(transport);
  render(<OrbView />);
  await settle();
  return transport;
}

const bubble = (id: string) => screen.getByRole("button", { name: `Task ${id}` });
const card = () => screen.queryByTestId("orb-card");
const cardTitle = () => card()?.querySelector("h2")?.textContent ?? null;
const requests = (transport: FakeTransport) =>
  transport.callsOf("orb_set_expanded").map(({ width, height }) => [width, height]);

// A step of a pointer sequence on the page.
type Step =
  | ["runs", RunSummary[]]
  | ["enter", string] // the pointer enters a bubble
  | ["leave"] // the pointer leaves the page
  | ["click", string] // a click on a bubble
  | ["button", string] // a click on a card button, by name
  | ["card"]; // the pointer moves from the bubble onto the card

async function play(transport: FakeTransport, steps: Step[]) {
  for (const step of steps) {
    switch (step[0]) {
      case "runs":
        act(() => transport.emit("runs:changed", step[1]));
        break;
      case "enter":
        fireEvent.mouseEnter(bubble(step[1]));
        break;
      case "leave":
        fireEvent.mouseLeave(screen.getByTestId("orb"));
        break;
      case "click":
        fireEvent.click(bubble(step[1]));
        break;
      case "button":
        fireEvent.click(within(card()!).getByRole("button", { name: step[1] }));
        break;
      case "card":
        fireEvent.mouseOut(screen.getByTestId("orb-bubble"), { relatedTarget: card() });
        fireEvent.mouseOver(card()!, { relatedTarget: screen.getByTestId("orb-bubble") });
        break;
    }
    await settle(50);
  }
}

describe("which run the card shows", () => {
  const r1 = run("r1");
  const r2 = run("r2", "waiting");
  it.each<[string, Step[], string | null]>([
    ["no pointer: no card", [["runs", [r1]]], null],
    ["hover opens the hovered run", [["runs", [r1, r2]], ["enter", "r2"]], "r2"],
    ["moving onto the card keeps the hover", [["runs", [r1]], ["enter", "r1"], ["card"]], "r1"],
    ["leaving the page closes a card opened by hover", [["runs", [r1]], ["enter", "r1"], ["leave"]], null],
    ["a pinned card stays when the pointer leaves", [["runs", [r1, r2]], ["click", "r1"], ["leave"]], "r1"],
    ["hover wins over the pin", [["runs", [r1, r2]], ["click", "r1"], ["enter", "r2"]], "r2"],
    ["a second click unpins", [["runs", [r1]], ["click", "r1"], ["click", "r1"], ["leave"]], null],
    ["the card's pin button unpins", [["runs", [r1]], ["click", "r1"], ["button", "Unpin"], ["leave"]], null],
    ["the card's pin button pins", [["runs", [r1]], ["enter", "r1"], ["button", "Pin open"], ["leave"]], "r1"],
    ["a confirmation wins over the hovered run", [["runs", [r1, r2]], ["enter", "r1"], ["runs", [r1, asking("r2")]]], "r2"],
    ["a confirmation wins over the pinned run", [["runs", [r1, r2]], ["click", "r1"], ["leave"], ["runs", [r1, asking("r2")]]], "r2"],
    ["two confirmations: the first in list order", [["runs", [r1, asking("r3"), asking("r2")]], ["enter", "r1"]], "r3"],
    ["a confirmation stays when the pointer leaves", [["runs", [asking("r1")]], ["enter", "r1"], ["leave"]], "r1"],
    ["the answered confirmation returns to the hovered run", [["runs", [r1, asking("r2")]], ["enter", "r1"], ["runs", [r1, r2]]], "r1"],
    ["the answered confirmation returns to the pinned run", [["runs", [r1, asking("r2")]], ["click", "r1"], ["leave"], ["runs", [r1, r2]]], "r1"],
    ["the answered confirmation closes the card", [["runs", [asking("r1")]], ["runs", [r1]]], null],
    ["the hovered run removed: no card", [["runs", [r1, r2]], ["enter", "r1"], ["runs", [r2]]], null],
    ["the pinned run removed: no card, and it is unpinned", [["runs", [r1, r2]], ["click", "r1"], ["leave"], ["runs", [r2]], ["runs", [r1, r2]]], null],
  ])("%s", async (_name, steps, expected) => {
    const transport = await mountOrb();
    await play(transport, steps);
    expect(cardTitle()).toBe(expected === null ? null : `Task ${expected}`);
  });

  it("draws one bubble per run in run order, named by title, the pinned one pressed", async () => {
    const transport = await mountOrb();
    await play(transport, [["runs", [run("a"), asking("b"), run("c", "done"), run("d", "error")]], ["click", "c"]]);
    const bubbles = screen.getAllByTestId("orb-bubble");
    expect(bubbles.map((b) => [b.getAttribute("aria-label"), b.getAttribute("title"), b.dataset.phase, b.getAttribute("aria-pressed")])).toEqual([
      ["Task a", "Task a", "running", "false"],
      ["Task b", "Task b", "confirm", "false"],
      ["Task c", "Task c", "done", "true"],
      ["Task d", "Task d", "error", "false"],
    ]);
    await play(transport, [["runs", []]]);
    expect(screen.queryAllByTestId("orb-bubble")).toHaveLength(0);
  });
});

describe("what the card and the bubble show", () => {
  const steps = Array.from({ length: 12 }, (_, i) => ({ text: `step ${i + 1}`, ok: i !== 10 }));
  it.each<[string, RunSummary, { bubble: string; status: string; lines: string[]; thinking: boolean; activity: string | null }]>([
    ["running and thinking, with a step", run("r", "running", { step: 4, activity: "Thinking" }), { bubble: "4", status: "Working", lines: [], thinking: true, activity: null }],
    ["running with no activity", run("r", "running", { step: null }), { bubble: "", status: "Working", lines: [], thinking: true, activity: null }],
    ["running a tool", run("r", "running", { step: 7, activity: "Reading notes.txt" }), { bubble: "7", status: "Working", lines: [], thinking: false, activity: "Reading notes.txt#7" }],
    ["running a tool, no step", run("r", "running", { activity: "Reading notes.txt" }), { bubble: "", status: "Working", lines: [], thinking: false, activity: "Reading notes.txt" }],
    ["waiting for the screen", run("r", "waiting", { step: 2, activity: "Clicking" }), { bubble: "", status: "Waiting for the screen", lines: [], thinking: false, activity: "Waiting for the screen" }],
    ["twelve steps show the last five", run("r", "done", { steps }), { bubble: "", status: "Done", lines: ["✓step 8", "✓step 9", "✓step 10", "✗step 11", "✓step 12"], thinking: false, activity: null }],
    ["stopped", run("r", "error", { steps: steps.slice(0, 1) }), { bubble: "", status: "Stopped", lines: ["✓step 1"], thinking: false, activity: null }],
    ["needs permission", asking("r"), { bubble: "", status: "Needs your permission", lines: [], thinking: false, activity: null }],
  ])("%s", async (_name, summary, want) => {
    const transport = await mountOrb();
    await play(transport, [["runs", [summary]], ["click", "r"]]);
    expect(bubble("r").querySelector<HTMLElement>(".orb-step")?.dataset.step ?? "").toBe(want.bubble);
    const description = document.getElementById(bubble("r").getAttribute("aria-describedby")!)!.textContent;
    expect(description).toBe(want.bubble ? `${want.status}, step ${want.bubble}` : want.status);
    expect(screen.getByTestId("orb-status").textContent).toBe(want.status);
    const lines = screen.queryAllByTestId("orb-step").map((line) => {
      const mark = line.querySelector("svg")?.getAttribute("aria-label") === "Done" ? "✓" : "✗";
      return mark + line.textContent;
    });
    expect(lines).toEqual(want.lines);
    expect(screen.queryByTestId("orb-thinking") !== null).toBe(want.thinking);
    if (want.thinking) expect(screen.getByRole("status").textContent).toBe("Thinking");
    expect(screen.queryByTestId("orb-activity")?.textContent ?? null).toBe(want.activity);
    expect(screen.queryByTestId("orb-steps") !== null).toBe(want.lines.length > 0 || want.thinking || want.activity !== null);
    expect(screen.queryByTestId("orb-confirm") !== null).toBe(summary.confirm !== null);
  });
});

describe("commands from the card", () => {
  it.each<[string, Step[], string, Record<string, unknown>]>([
    ["Allow", [["runs", [asking("r1", "c7")]], ["button", "Allow"]], "agent_confirm", { runId: "r1", id: "c7", approved: true }],
    ["Deny", [["runs", [asking("r1", "c7")]], ["button", "Deny"]], "agent_confirm", { runId: "r1", id: "c7", approved: false }],
    ["Stop run", [["runs", [run("r1")]], ["enter", "r1"], ["button", "Stop run"]], "agent_cancel", { runId: "r1" }],
    ["Open in kivo", [["runs", [run("r1")]], ["enter", "r1"], ["button", "Open in kivo"]], "orb_focus", { runId: "r1" }],
  ])("%s", async (_name, steps, cmd, args) => {
    const transport = await mountOrb();
    await play(transport, steps);
    expect(transport.callsOf(cmd)).toEqual([args]);
  });

  it("a failing command changes nothing on the page", async () => {
    const transport = await mountOrb();
    for (const cmd of ["agent_confirm", "agent_cancel", "orb_focus"]) {
      transport.on(cmd, () => {
        throw "no such run";
      });
    }
    await play(transport, [["runs", [asking("r1")]], ["button", "Allow"], ["button", "Stop run"], ["button", "Open in kivo"]]);
    expect(cardTitle()).toBe("Task r1");
    expect(screen.getByRole("button", { name: "Allow" })).toBeTruthy();
  });

  it("a press on the header's own background drags the window; on its title or buttons it does not", async () => {
    const transport = await mountOrb();
    await play(transport, [["runs", [run("r1")]], ["click", "r1"]]);
    const head = card()!.querySelector("[data-drag-region]")!;
    fireEvent.mouseDown(head.querySelector("h2")!, { button: 0 });
    fireEvent.mouseDown(within(card()!).getByRole("button", { name: "Stop run" }), { button: 0 });
    fireEvent.mouseDown(head, { button: 2 });
    expect(transport.callsOf("plugin:window|start_dragging")).toEqual([]);
    fireEvent.mouseDown(head, { button: 0 });
    expect(transport.callsOf("plugin:window|start_dragging")).toEqual([{ label: "orb" }]);
  });
});

describe("the window size asked for the card", () => {
  it("one run: asked for when the card opens, measured from its content, released once it has closed", async () => {
    const transport = await mountOrb();
    await play(transport, [["runs", [run("r1")]]]);
    expect(requests(transport)).toEqual([]);
    await play(transport, [["enter", "r1"]]);
    expect(requests(transport)).toEqual([[456, 132]]);
    await play(transport, [["leave"], ["enter", "r1"], ["leave"]]);
    await settle(500);
    expect(card()).toBeNull();
    expect(requests(transport).at(-1)).toEqual([null, null]);
  });

  it.each([
    [0, 132],
    [115, 132],
    [116, 132],
    [116.2, 133],
    [300, 316],
    [624, 640],
    [1000, 640],
  ])("content %d px high: the card is %d px", async (content, height) => {
    contentHeight = content;
    const transport = await mountOrb();
    await play(transport, [["runs", [run("r1")]], ["enter", "r1"]]);
    expect(requests(transport)).toEqual([[456, height]]);
  });

  it("the shown run changing to one of the same size asks nothing; a taller one asks again", async () => {
    const transport = await mountOrb();
    await play(transport, [["runs", [run("r1"), run("r2")]], ["enter", "r1"], ["enter", "r2"]]);
    expect(requests(transport)).toEqual([[456, 132]]);
    contentHeight = 200;
    await play(transport, [["enter", "r1"]]);
    expect(requests(transport)).toEqual([[456, 132], [456, 216]]);
  });

  it("the last run removed while its card is open: the card closes and the request is released", async () => {
    const transport = await mountOrb();
    await play(transport, [["runs", [run("r1", "done")]], ["click", "r1"], ["runs", []]]);
    await settle(500);
    expect(card()).toBeNull();
    expect(requests(transport)).toEqual([[456, 132], [null, null]]);
  });

  it("a card closing and opening again asks again", async () => {
    const transport = await mountOrb();
    await play(transport, [["runs", [asking("r1")]], ["runs", [run("r1")]]]);
    await settle(500);
    await play(transport, [["runs", [asking("r1")]]]);
    expect(requests(transport)).toEqual([[456, 132], [null, null], [456, 132]]);
  });
});

describe("resizing the pinned card by its grip", () => {
  const drag = (grip: Element, from: [number, number], ...to: [number, number][]) => {
    fireEvent.pointerDown(grip, { screenX: from[0], screenY: from[1], pointerId: 1 });
    for (const [x, y] of to) fireEvent.pointerMove(window, { screenX: x, screenY: y, pointerId: 1 });
    fireEvent.pointerUp(window, { pointerId: 1 });
  };

  it("only the pinned run's card has a grip", async () => {
    const transport = await mountOrb();
    await play(transport, [["runs", [run("r1"), run("r2")]], ["enter", "r1"]]);
    expect(screen.queryByTestId("orb-grip")).toBeNull();
    await play(transport, [["click", "r1"]]);
    expect(screen.getByTestId("orb-grip").getAttribute("title")).toBe("Drag to resize");
  });

  it.each<[string, [number, number][], number[][]]>([
    ["left and down widen and lengthen", [[450, 130]], [[506, 162]]],
    ["to the limits", [[-1000, 2000]], [[728, 640]]],
    ["below the limits", [[900, -500]], [[408, 132]]],
    ["a move back to the start", [[300, 200], [500, 100]], [[656, 232], [456, 132]]],
  ])("%s", async (_name, moves, expected) => {
    const transport = await mountOrb();
    await play(transport, [["runs", [run("r1")]], ["click", "r1"]]);
    expect(requests(transport)).toEqual([[456, 132]]);
    drag(screen.getByTestId("orb-grip"), [500, 100], ...moves);
    await settle(50);
    expect(requests(transport).slice(1)).toEqual(expected);
    // A move after the release changes nothing.
    fireEvent.pointerMove(window, { screenX: 0, screenY: 900 });
    await settle(50);
    expect(requests(transport).slice(1)).toEqual(expected);
  });

  it("unpinning, or pinning another run, drops the user's size", async () => {
    contentHeight = 180;
    const transport = await mountOrb();
    await play(transport, [["runs", [run("r1"), run("r2")]], ["click", "r1"]]);
    drag(screen.getByTestId("orb-grip"), [500, 100], [400, 300]);
    await play(transport, [["click", "r2"], ["leave"]]);
    expect(requests(transport)).toEqual([[456, 196], [556, 396], [456, 196]]);
    drag(screen.getByTestId("orb-grip"), [500, 100], [450, 100]);
    await play(transport, [["enter", "r2"], ["button", "Unpin"]]);
    expect(requests(transport).slice(3)).toEqual([[506, 196], [456, 196]]);
  });

  it("the pinned run leaving the list drops the user's size", async () => {
    const transport = await mountOrb();
    await play(transport, [["runs", [run("r1"), run("r2")]], ["click", "r1"]]);
    drag(screen.getByTestId("orb-grip"), [500, 100], [400, 200]);
    await play(transport, [["runs", [run("r2")]], ["enter", "r2"]]);
    await settle(500);
    expect(requests(transport)).toEqual([[456, 132], [556, 232], [null, null], [456, 132]]);
  });

  it("asks for the window only once the card is laid out at the user's size", async () => {
    // The card's box as the page lays it out, and the observers that report it (jsdom has neither).
    let laidOut = { width: 336, height: 116 };
    const observers = new Set<() => void>();
    vi.stubGlobal(
      "ResizeObserver",
      class {
        private readonly report: () => void;
        constructor(callback: () => void) {
          this.report = () => callback();
        }
        observe() {
          observers.add(this.report);
          this.report();
        }
        disconnect() {
          observers.delete(this.report);
        }
      },
    );
    const box = vi
      .spyOn(HTMLElement.prototype, "getBoundingClientRect")
      .mockImplementation(function (this: HTMLElement) {
        const { width, height } = this.dataset.testid === "orb-card" ? laidOut : { width: 0, height: 0 };
        return { width, height, x: 0, y: 0, top: 0, left: 0, right: width, bottom: height, toJSON: () => ({}) };
      });
    try {
      const transport = await mountOrb();
      await play(transport, [["runs", [run("r1")]], ["click", "r1"]]);
      expect(requests(transport)).toEqual([[456, 132]]);
      drag(screen.getByTestId("orb-grip"), [500, 100], [450, 130]);
      await settle(50);
      // The card has not taken the new size yet: the window keeps the one it has.
      expect(requests(transport)).toEqual([[456, 132]]);
      laidOut = { width: 386, height: 146 };
      act(() => observers.forEach((report) => report()));
      act(() => observers.forEach((report) => report()));
      expect(requests(transport)).toEqual([[456, 132], [506, 162]]);
    } finally {
      box.mockRestore();
      vi.unstubAllGlobals();
    }
  });

  it("a further drag starts from the user's size", async () => {
    const transport = await mountOrb();
    await play(transport, [["runs", [run("r1")]], ["click", "r1"]]);
    drag(screen.getByTestId("orb-grip"), [500, 100], [400, 200]);
    drag(screen.getByTestId("orb-grip"), [10, 10], [0, 20]);
    await settle(50);
    expect(requests(transport)).toEqual([[456, 132], [556, 232], [566, 242]]);
  });
});
