import { act } from "react";
import { fireEvent, render, screen, within } from "@testing-library/react";
import { afterEach, describe, expect, it, vi } from "vitest";
import { FakeTransport } from "../../../testing/fake_transport";
import { fakeClockWithoutAnimations, settle } from "../../../testing/fake_clock";
import { setTransport } from "../../../ipc/transport";
import type { AccountInfo } from "../../../ipc/types";
import { toaster } from "../../../components/toast/toaster";
import { freshRecord, type RunRecord, type RunStatus } from "../runs/runRecord";
import { useRunsStore, type RunsStoreMembers } from "../runs/useRunsStore";
import { AgentTab } from "./AgentTab";
import { dayBucket, greetingName, pickGreeting } from "./greeting";
import { pickIdeas, PROMPT_IDEAS } from "./promptIdeas";
import { sendOrSpawn } from "./sendPath";

fakeClockWithoutAnimations();
afterEach(() => act(() => toaster.clear()));

const usage = { session: { pct_used: 0, resets_at: "" }, weekly: { pct_used: 0, resets_at: "" } };
const account: AccountInfo = { email: "ada@example.org", name: "  Ada   Lovelace ", plan: { id: "f", name: "Free" }, usage };
const run = (id: string, status: RunStatus, title = id): RunRecord => ({ ...freshRecord(id, 1), title, status });

describe("send path rules", () => {
  const ok = () => Promise.resolve();
  const no = (text: string) => () => Promise.reject(text);
  it.each([
    ["a selected run gets the text", false, "r1", ok, ok, [["send", "r1"]], null],
    ["a refused send starts a new run, silently", false, "r1", no("this chat is no longer available"), ok, [["send", "r1"], ["spawn"]], null],
    ["both refused: the spawn's error is shown", false, "r1", no("gone"), no("already running 4 agents — wait for one to finish"), [["send", "r1"], ["spawn"]], "already running 4 agents — wait for one to finish"],
    ["a new chat never sends", true, "r1", ok, ok, [["spawn"]], null],
    ["nothing selected: a new run", false, null, ok, ok, [["spawn"]], null],
    ["nothing selected and refused", false, null, ok, no("not signed in"), [["spawn"]], "not signed in"],
  ] as const)("%s", async (_name, newChat, selected, send, spawn, calls, error) => {
    const seen: string[][] = [];
    const result = await sendOrSpawn("tidy up", newChat, selected, {
      send: (id, text) => (seen.push(["send", id]), expect(text).toBe("tidy up"), send()),
      spawn: (text) => (seen.push(["spawn"]), expect(text).toBe("tidy up"), spawn()),
    });
    expect(seen).toEqual(calls);
    expect(result).toBe(error);
  });
});

describe("greeting and prompt ideas", () => {
  it.each([
    [4, "night"],
    [5, "morning"],
    [11, "morning"],
    [12, "afternoon"],
    [16, "afternoon"],
    [17, "evening"],
    [20, "evening"],
    [21, "night"],
    [0, "night"],
  ])("hour %i is %s", (hour, bucket) => expect(dayBucket(hour)).toBe(bucket));

  it("greets by the first word of the trimmed name", () => {
    expect(greetingName("  Ada   Lovelace ")).toBe("Ada");
    expect(greetingName("")).toBe("");
    expect(pickGreeting("Grace Hopper", 15, () => 0.99)).toBe("Chai break, Grace?");
    expect(pickGreeting("Grace", 23, () => 0)).toBe("Burning the midnight oil, Grace?");
  });

  it("offers two different ideas", () => {
    for (const [a, b] of [[0, 0], [0.99, 0.99], [0.5, 0], [0, 0.999]]) {
      const values = [a, b];
      const [first, second] = pickIdeas(() => values.shift()!);
      expect(first).not.toBe(second);
      expect(PROMPT_IDEAS).toContain(second);
    }
  });
});

function members(runs: RunRecord[], selectedId: string | null, overrides: Partial<RunsStoreMembers> = {}): RunsStoreMembers {
  return {
    runs,
    selectedId,
    select: vi.fn(),
    spawn: vi.fn(() => Promise.resolve()),
    send: vi.fn(() => Promise.resolve()),
    confirm: vi.fn(),
    cancel: vi.fn(),
    remove: vi.fn(),
    ...overrides,
  };
}

const input = () => screen.getByRole("textbox", { name: "Message" }) as HTMLTextAreaElement;
const type = (text: string) => fireEvent.change(input(), { target: { value: text } });
const press = (init: KeyboardEventInit = {}) => fireEvent.keyDown(input(), { key: "Enter", ...init });

describe("composer", () => {
  it("Enter sends to the selected run and empties the composer; Shift+Enter and blanks send nothing", async () => {
    const m = members([run("r1", "done", "Finished chat")], "r1");
    render(<AgentTab account={account} {...m} />);
    expect(input().placeholder).toBe("Reply to continue this chat…");
    type("   \n ");
    expect(screen.getByRole("button", { name: "Send" })).toHaveProperty("disabled", true);
    press();
    type("line one");
    press({ shiftKey: true });
    expect(m.send).not.toHaveBeenCalled();
    type("  more please  ");
    press();
    expect(input().value).toBe("");
    await settle();
    expect(m.send).toHaveBeenCalledWith("r1", "more please");
    expect(m.spawn).not.toHaveBeenCalled();
  });

  it("a selected id with no record yet: Enter starts a new run, sending to no run", async () => {
    const m = members([run("r1", "done")], "not-yet");
    render(<AgentTab account={account} {...m} />);
    type("from home");
    press();
    await settle();
    expect(m.send).not.toHaveBeenCalled();
    expect(m.spawn).toHaveBeenCalledWith("from home");
  });

  it("Ctrl+Enter starts a new run even while a run is selected", async () => {
    const m = members([run("r1", "running")], "r1");
    render(<AgentTab account={account} {...m} />);
    expect(input().placeholder).toBe("Steer this run…");
    type("something else");
    press({ ctrlKey: true });
    await settle();
    expect(m.send).not.toHaveBeenCalled();
    expect(m.spawn).toHaveBeenCalledWith("something else");
  });

  it("a refused send and a refused spawn: one error toast with the spawn's text, the composer stays empty", async () => {
    const m = members([run("r1", "done")], "r1", {
      send: vi.fn(() => Promise.reject("this chat is no longer available")),
      spawn: vi.fn(() => Promise.reject("already running 4 agents — wait for one to finish")),
    });
    render(<AgentTab account={account} {...m} />);
    type("again");
    press();
    await settle();
    expect(toaster.toasts.map((t) => [t.type, t.message])).toEqual([["error", "already running 4 agents — wait for one to finish"]]);
    expect(input().value).toBe("");
  });

  it("while a send is in flight, neither Enter nor a follow-up chip sends again", async () => {
    let finish: () => void = () => {};
    const done: RunRecord = {
      ...run("r1", "done"),
      items: [{ kind: "assistant", text: "Answer", followups: ["Do it again"] }],
    };
    const m = members([done], "r1", { send: vi.fn(() => new Promise<void>((resolve) => (finish = resolve))) });
    render(<AgentTab account={account} {...m} />);
    type("first");
    press();
    type("second");
    press();
    fireEvent.click(screen.getByRole("button", { name: /Do it again/ }));
    expect(m.send).toHaveBeenCalledTimes(1);
    expect(input().value).toBe("second");
    finish();
    await settle();
    fireEvent.click(screen.getByRole("button", { name: /Do it again/ }));
    expect(m.send).toHaveBeenLastCalledWith("r1", "Do it again");
    expect(input().value).toBe("second");
  });

  it("a prompt idea fills the composer and sends nothing", () => {
    const m = members([], null);
    render(<AgentTab account={account} {...m} />);
    const chip = screen.getAllByRole("button").find((b) => PROMPT_IDEAS.some((i) => i.text === b.textContent))!;
    fireEvent.click(chip);
    expect(input().value).toBe(chip.textContent);
    expect(document.activeElement).toBe(input());
    expect(m.spawn).not.toHaveBeenCalled();
  });
});

describe("sidebar, header and home", () => {
  it("a selected id with no record shows the home; New chat is disabled while nothing is selected", () => {
    const m = members([run("r1", "done")], "not-yet");
    const { rerender } = render(<AgentTab account={account} {...m} />);
    expect(screen.getByText("What should I get done?")).toBeTruthy();
    expect(screen.getByRole("heading", { level: 1 }).textContent).toMatch(/Ada\??$/);
    const m2 = members([run("r1", "done")], null);
    rerender(<AgentTab account={account} {...m2} />);
    expect(screen.getByRole("button", { name: "New chat" })).toHaveProperty("disabled", true);
  });

  it("only finished or stopped runs can be deleted; delete does not select; Stop cancels an active run", () => {
    const runs = [run("a", "running", "A"), run("w", "waiting", "W"), run("c", "confirm", "C"), run("d", "done", "D"), run("e", "error", "E")];
    const m = members(runs, "w");
    render(<AgentTab account={account} {...m} />);
    const row = (title: string) => screen.getByTitle(title).closest("li")!;
    // Only the row under the pointer or with the focus has the button.
    expect(screen.queryByRole("button", { name: "Delete chat" })).toBeNull();
    for (const title of ["A", "W", "C", "D", "E"]) {
      fireEvent.pointerEnter(row(title));
      expect(within(row(title)).queryAllByRole("button", { name: "Delete chat" })).toHaveLength(title === "D" || title === "E" ? 1 : 0);
      fireEvent.pointerLeave(row(title));
    }
    expect(screen.queryByRole("button", { name: "Delete chat" })).toBeNull();
    // The keyboard: the focus on the row brings it, and it stays while the focus moves onto it.
    fireEvent.focus(screen.getByTitle("E"));
    const remove = within(row("E")).getByRole("button", { name: "Delete chat" });
    fireEvent.blur(screen.getByTitle("E"), { relatedTarget: remove });
    fireEvent.focus(remove);
    expect(within(row("E")).getByRole("button", { name: "Delete chat" })).toBe(remove);
    fireEvent.blur(remove, { relatedTarget: document.body });
    expect(screen.queryByRole("button", { name: "Delete chat" })).toBeNull();
    fireEvent.pointerEnter(row("D"));
    fireEvent.click(within(row("D")).getByRole("button", { name: "Delete chat" }));
    expect(m.remove).toHaveBeenCalledWith("d");
    expect(m.select).not.toHaveBeenCalled();
    expect(screen.getByText("Waiting for the screen")).toBeTruthy();
    fireEvent.click(screen.getByRole("button", { name: "Stop" }));
    expect(m.cancel).toHaveBeenCalledWith("w");
    fireEvent.keyDown(screen.getByTitle("E"), { key: " " });
    expect(m.select).toHaveBeenCalledWith("e");
  });

  it("New chat clears the selection and the composer", () => {
    const m = members([run("d", "done")], "d");
    render(<AgentTab account={account} {...m} />);
    type("draft");
    fireEvent.click(screen.getByRole("button", { name: "New chat" }));
    expect(m.select).toHaveBeenCalledWith(null);
    expect(input().value).toBe("");
  });

  it("collapsing the sidebar offers Show chats, which brings it back; the focus goes to the button in its place", async () => {
    render(<AgentTab account={account} {...members([], null)} />);
    const collapse = screen.getByRole("button", { name: "Collapse sidebar" });
    act(() => collapse.focus());
    fireEvent.click(collapse);
    await settle(500);
    expect(screen.queryByText("No runs yet")).toBeNull();
    const showChats = screen.getByRole("button", { name: "Show chats" });
    expect(document.activeElement).toBe(showChats);
    fireEvent.click(showChats);
    await settle(500);
    expect(screen.getByText("No runs yet")).toBeTruthy();
    expect(document.activeElement).toBe(screen.getByRole("button", { name: "Collapse sidebar" }));
  });
});

describe("with the runs store", () => {
  function Harness() {
    const store = useRunsStore("ada@example.org");
    return <AgentTab account={account} {...store} />;
  }

  it("Ctrl+Enter on a selected run starts a new one, and the view moves to it when it starts", async () => {
    const transport = new FakeTransport("main").on("list_conversations", []).on("spawn_agent", "r2");
    setTransport(transport);
    render(<Harness />);
    await settle();
    const emit = (run_id: string, event: unknown) => act(() => transport.emit("agent:event", { run_id, event }));
    emit("r1", { type: "started", title: "First run", prompt: "first", attachment: null });
    await settle(500);
    expect(screen.getByRole("heading", { level: 2 }).textContent).toBe("First run");
    type("second");
    press({ ctrlKey: true });
    await settle();
    expect(transport.callsOf("spawn_agent")).toEqual([{ prompt: "second", attachment: null, officeApp: null }]);
    emit("r2", { type: "started", title: "Second run", prompt: "second", attachment: null });
    await settle(500);
    expect(screen.getByRole("heading", { level: 2 }).textContent).toBe("Second run");
  });
});
