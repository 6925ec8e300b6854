import { act, fireEvent, render, screen } from "@testing-library/react";
import { describe, expect, it, vi } from "vitest";
import { fakeClockWithoutAnimations, settle } from "../../../testing/fake_clock";
import { untilMarkdown } from "../../../testing/markdown";
import { freshRecord, type RunItem, type RunRecord, type RunStatus } from "../runs/runRecord";
import { buildEntries, lastPathPart, summarizeGroup, toolStepLabel, type StepItem } from "./entries";
import { RunTranscript } from "./RunTranscript";

fakeClockWithoutAnimations();

const tool = (id: string, name: string, args: unknown, done = true, ok = true, summary = ""): StepItem =>
  done ? { kind: "tool", id, name, args, done, ok, summary } : { kind: "tool", id, name, args, done };

describe("tool labels", () => {
  it.each([
    ["list_dir", { path: "C:\\Users\\ada\\Downloads\\" }, "Read folder Downloads"],
    ["read_file", { path: "/home/ada/notes.txt" }, "Read notes.txt"],
    ["read_file", "not an object", "Read "],
    ["read_file", { path: 7 }, "Read "],
    ["write_file", { path: "/" }, "Wrote /"],
    ["create_dir", { path: "a/b//" }, "Created folder b"],
    ["move_path", { source: "/a/x.txt", destination: "/b/" }, "Moved x.txt → b"],
    ["copy_path", { source: "x" }, "Copied x → "],
    ["delete_path", { path: "old.log" }, "Deleted old.log"],
    ["search_files", { root: "/", query: "TODO" }, 'Searched for "TODO"'],
    ["search_files", {}, 'Searched for ""'],
    ["file_info", { path: "/etc/hosts" }, "Checked hosts"],
    ["run_shell", { command: "rm -rf /" }, "Ran a command"],
    ["open_app", { app: "firefox" }, "Opened firefox"],
    ["open_app", {}, "Opened an app"],
    ["control_desktop", {}, "Controlled the screen"],
    ["control_browser", {}, "Browsed the web"],
    ["load_skill", { name: "docx" }, "Loaded the docx skill"],
    ["load_skill", null, "Loaded the  skill"],
    ["save_memory", { content: "likes tea" }, "save_memory"],
  ])("%s %j → %s", (name, args, label) => expect(toolStepLabel(name, args)).toBe(label));

  it("takes the last part of a path", () => {
    expect(lastPathPart("a\\b/c")).toBe("c");
    expect(lastPathPart("///")).toBe("///");
    expect(lastPathPart("")).toBe("");
  });
});

describe("entries and group summaries", () => {
  it("folds consecutive steps into groups identified by their first index", () => {
    const items: RunItem[] = [
      { kind: "user", text: "go" },
      tool("t1", "list_dir", {}),
      { kind: "desktop_thought", id: "d", step: 0, text: "look" },
      { kind: "confirm", id: "c", description: "ok?" },
      tool("t2", "read_file", {}),
      { kind: "assistant", text: "done", followups: [] },
    ];
    expect(buildEntries(items).map((e) => (e.type === "group" ? ["group", e.startIndex, e.items.length] : ["single", e.index]))).toEqual([
      ["single", 0],
      ["group", 1, 2],
      ["single", 3],
      ["group", 4, 1],
      ["single", 5],
    ]);
  });

  it.each<[string, StepItem[], ReturnType<typeof summarizeGroup>]>([
    [
      "a running tool labels the group even when later steps exist",
      [tool("a", "read_file", { path: "a.txt" }, false), { kind: "desktop_thought", id: "d", step: 0, text: "hmm" }],
      { finished: false, failed: false, label: "Read a.txt", icon: "tool" },
    ],
    [
      "a finished group with a screen wait is labelled by the wait",
      [tool("a", "control_desktop", {}), { kind: "desktop_waiting", id: "d" }, { kind: "desktop_thought", id: "d", step: 0, text: "x" }],
      { finished: true, failed: false, label: "Waiting for the screen", icon: "screen" },
    ],
    [
      "finished steps: the latest one labels it; one failure fails the group",
      [tool("a", "read_file", { path: "a" }, true, false), tool("b", "write_file", { path: "b" })],
      { finished: true, failed: true, label: "Wrote b", icon: "tool" },
    ],
    [
      "browser thinking",
      [{ kind: "browser_thought", id: "b", step: 0, text: "search" }, { kind: "browser_thinking", id: "b", step: 1 }],
      { finished: true, failed: false, label: "Thinking…", icon: "browser" },
    ],
    [
      "only thoughts: the last thought",
      [{ kind: "browser_thought", id: "b", step: 0, text: "first" }, { kind: "browser_thought", id: "b", step: 1, text: "second" }],
      { finished: true, failed: false, label: "second", icon: "browser" },
    ],
    [
      "an unfinished desktop action",
      [{ kind: "desktop_action", id: "d", actionId: "1", actionKind: "click", detail: "Click OK", done: false }],
      { finished: false, failed: false, label: "Click OK", icon: "screen" },
    ],
  ])("%s", (_name, items, expected) => expect(summarizeGroup(items)).toEqual(expected));
});

function record(status: RunStatus, items: RunItem[], extra: Partial<RunRecord> = {}): RunRecord {
  return { ...freshRecord("r1", 1), title: "Run", status, items, ...extra };
}

function show(rec: RunRecord) {
  const onConfirm = vi.fn();
  const onFollowup = vi.fn();
  const view = render(<RunTranscript record={rec} onConfirm={onConfirm} onFollowup={onFollowup} />);
  return { onConfirm, onFollowup, rerender: (r: RunRecord) => view.rerender(<RunTranscript record={r} onConfirm={onConfirm} onFollowup={onFollowup} />) };
}

const answer = (followups: string[]): RunItem => ({ kind: "assistant", text: "**Done.**", followups });

describe("RunTranscript", () => {
  it("offers follow-ups only on the last item of a finished run", async () => {
    const { onFollowup, rerender } = show(record("done", [{ kind: "user", text: "hi" }, answer(["Again", "Undo"])]));
    fireEvent.click(screen.getByRole("button", { name: /Undo/ }));
    expect(onFollowup).toHaveBeenCalledWith("Undo");
    // The Markdown view is fetched when the first answer shows.
    await act(() => import("../../../components/markdown/MarkdownView"));
    await settle();
    await untilMarkdown(() => document.querySelector(".md strong") !== null);
    expect(document.querySelector(".md strong")?.textContent).toBe("Done.");
    rerender(record("running", [answer(["Again"])]));
    expect(screen.queryByTestId("followups")).toBeNull();
    rerender(record("error", [answer(["Again"]), { kind: "error", text: "cancelled" }]));
    expect(screen.queryByTestId("followups")).toBeNull();
    expect(screen.getByRole("alert").textContent).toBe("cancelled");
  });

  it("an entry that fails to render shows its fallback and the rest of the run stays", async () => {
    const error = vi.spyOn(console, "error").mockImplementation(() => {});
    // The last answer of a finished run offers its follow-ups: a record without a list of them fails.
    const broken = { kind: "assistant", text: "the answer as it stands", followups: null } as unknown as RunItem;
    const { rerender } = show(record("done", [{ kind: "user", text: "first" }, broken]));
    await act(() => import("../../../components/markdown/MarkdownView"));
    await settle();
    expect(screen.getByText("first")).toBeTruthy();
    expect(screen.getByText("the answer as it stands")).toBeTruthy();
    expect(document.querySelector(".md")).toBeNull();
    expect(error).toHaveBeenCalled();
    // The entry is tried again when it changes.
    rerender(record("done", [{ kind: "user", text: "first" }, answer([])]));
    await untilMarkdown(() => document.querySelector(".md strong") !== null);
    expect(document.querySelector(".md strong")?.textContent).toBe("Done.");
  });

  it("a confirmation offers Allow and Deny until it is resolved", () => {
    const { onConfirm, rerender } = show(record("confirm", [{ kind: "confirm", id: "c1", description: "Delete it?" }]));
    fireEvent.click(screen.getByRole("button", { name: "Deny" }));
    expect(onConfirm).toHaveBeenCalledWith("c1", false);
    fireEvent.click(screen.getByRole("button", { name: "Allow" }));
    expect(onConfirm).toHaveBeenLastCalledWith("c1", true);
    rerender(record("running", [{ kind: "confirm", id: "c1", description: "Delete it?", resolved: "approved" }]));
    expect(screen.queryByRole("button", { name: "Allow" })).toBeNull();
    expect(screen.getByText("approved")).toBeTruthy();
  });

  it("a group opens on a click, keeps its state while steps are added, and counts its steps", async () => {
    const first = [{ kind: "user", text: "go" } as RunItem, tool("t1", "list_dir", { path: "/tmp" })];
    const { rerender } = show(record("running", first));
    const group = () => screen.getByTestId("step-group");
    expect(group().textContent).toBe("Read folder tmp");
    expect(group().querySelector(".step-shimmer-overlay")).toBeNull(); // finished
    fireEvent.click(group());
    await settle(500);
    rerender(record("running", [...first, tool("t2", "read_file", { path: "/tmp/a" }, false)]));
    await settle(500);
    expect(group().getAttribute("aria-expanded")).toBe("true");
    expect(group().textContent).toBe("Read a2 steps");
    expect(group().querySelector(".step-shimmer-overlay")).not.toBeNull();
  });

  it("a failed step shows its summary; an empty summary shows no chip", async () => {
    show(record("done", [tool("t1", "read_file", { path: "x" }, true, false, "permission denied"), tool("t2", "read_file", { path: "y" }, true, false, "")]));
    fireEvent.click(screen.getByTestId("step-group"));
    await settle(500);
    expect([...document.querySelectorAll("code")].map((c) => c.textContent)).toEqual(["permission denied"]);
  });

  it("the selected-text chip shows the length and opens to the text; an empty attachment shows no chip", async () => {
    const { rerender } = show(record("running", [{ kind: "user", text: "fix it", attachment: "x".repeat(1234) }]));
    const chip = screen.getByRole("button", { name: /Selected text/ });
    expect(chip.textContent).toBe(`Selected text · ${(1234).toLocaleString()} chars`);
    fireEvent.click(chip);
    await settle(500);
    expect(screen.getByText("x".repeat(1234))).toBeTruthy();
    rerender(record("running", [{ kind: "user", text: "fix it", attachment: "" }]));
    expect(screen.queryByRole("button", { name: /Selected text/ })).toBeNull();
  });

  it("a screen frame wins over a page; the step badge shows only while running", () => {
    const shot = { image: "iVBORw0", step: 2, width: 10, height: 10 };
    const page = { url: "https://a.example/x", title: "", step: 4 };
    const { rerender } = show(record("running", [], { shot, page }));
    expect(screen.getByRole("img").getAttribute("alt")).toBe("screen at step 3");
    expect(screen.getByText("step 3")).toBeTruthy();
    expect(screen.queryByText("https://a.example/x")).toBeNull();
    rerender(record("running", [], { page }));
    expect(screen.getAllByText("https://a.example/x")).toHaveLength(2); // no title: the address twice
    expect(screen.getByText("step 5")).toBeTruthy();
    rerender(record("done", [], { page }));
    expect(screen.queryByText("step 5")).toBeNull();
  });
});
