import { describe, expect, it } from "vitest";
import type { AgentEvent } from "../../../ipc/types";
import { applyRunEvent, freshRecord, historyRecord, type RunItem, type RunRecord } from "./runRecord";
import { emptyRunsState, KEPT_TRANSCRIPTS, runsReducer, type RunsAction, type RunsState } from "./runsState";

const ev = (runId: string, event: AgentEvent, now = 1000): RunsAction => ({ type: "event", runId, event, now });
const started = (title: string, prompt = title, attachment: string | null = null): AgentEvent => ({
  type: "started",
  title,
  prompt,
  attachment,
});
const play = (actions: RunsAction[], from: RunsState = emptyRunsState) => actions.reduce(runsReducer, from);
const items = (state: RunsState, id: string) => state.records.get(id)?.items;

describe("applyRunEvent over event sequences", () => {
  const cases: [string, AgentEvent[], Partial<RunRecord>][] = [
    [
      "a run that lists a folder and answers",
      [
        started("List my folder", "what is in /tmp?"),
        { type: "tool_start", id: "t1", name: "list_dir", args: { path: "/tmp" } },
        { type: "tool_result", id: "t1", name: "list_dir", ok: true, summary: "3 entries" },
        { type: "assistant_text", text: "**3** files", followups: ["Open it"] },
        { type: "done" },
      ],
      {
        title: "List my folder",
        status: "done",
        items: [
          { kind: "user", text: "what is in /tmp?" },
          { kind: "tool", id: "t1", name: "list_dir", args: { path: "/tmp" }, done: true, ok: true, summary: "3 entries" },
          { kind: "assistant", text: "**3** files", followups: ["Open it"] },
        ],
      },
    ],
    [
      "an attachment is kept only when present; a missing follow-up list is empty",
      [started("Fix", "fix this", "teh text"), { type: "assistant_text", text: "the text" } as AgentEvent],
      {
        status: "running",
        items: [
          { kind: "user", text: "fix this", attachment: "teh text" },
          { kind: "assistant", text: "the text", followups: [] },
        ],
      },
    ],
    [
      "confirm requested then resolved",
      [
        { type: "confirm_request", id: "c1", description: "Delete report.docx?" },
        { type: "confirm_resolved", id: "c1", approved: false },
      ],
      { status: "running", items: [{ kind: "confirm", id: "c1", description: "Delete report.docx?", resolved: "denied" }] },
    ],
    [
      "a resolution while waiting for the screen leaves the status waiting",
      [
        { type: "confirm_request", id: "c1", description: "Run it?" },
        { type: "desktop_waiting", id: "d1" },
        { type: "confirm_resolved", id: "c1", approved: true },
      ],
      {
        status: "waiting",
        items: [
          { kind: "confirm", id: "c1", description: "Run it?", resolved: "approved" },
          { kind: "desktop_waiting", id: "d1" },
        ],
      },
    ],
    [
      "a result matches only unfinished tools and drops browser thinking markers",
      [
        { type: "tool_start", id: "t1", name: "read_file", args: {} },
        { type: "tool_result", id: "t1", name: "read_file", ok: false, summary: "not found" },
        { type: "browser_step", id: "b1", step: 0, url: "https://a.example", title: "A" },
        { type: "tool_result", id: "t1", name: "read_file", ok: true, summary: "late" },
        { type: "tool_result", id: "nope", name: "x", ok: true, summary: "" },
      ],
      {
        status: "running",
        page: { url: "https://a.example", title: "A", step: 0 },
        items: [{ kind: "tool", id: "t1", name: "read_file", args: {}, done: true, ok: false, summary: "not found" }],
      },
    ],
    [
      "desktop frames keep only the latest shot and bring a waiting run back to running",
      [
        { type: "desktop_waiting", id: "d1" },
        { type: "desktop_frame", id: "d1", step: 0, width: 8, height: 6, image: "AAA" },
        { type: "desktop_thought", id: "d1", step: 0, text: "click OK" },
        { type: "desktop_action", id: "d1", action_id: "a1", kind: "click", detail: "Click OK" },
        { type: "desktop_frame", id: "d1", step: 1, width: 8, height: 6, image: "BBB" },
        { type: "desktop_action_result", id: "d1", action_id: "a1", ok: true, summary: "clicked" },
      ],
      {
        status: "running",
        shot: { image: "BBB", step: 1, width: 8, height: 6 },
        items: [
          { kind: "desktop_waiting", id: "d1" },
          { kind: "desktop_thought", id: "d1", step: 0, text: "click OK" },
          { kind: "desktop_action", id: "d1", actionId: "a1", actionKind: "click", detail: "Click OK", done: true, ok: true, summary: "clicked" },
        ],
      },
    ],
    [
      "a browser run: thinking markers come and go",
      [
        { type: "browser_waiting", id: "b1" },
        { type: "browser_step", id: "b1", step: 0, url: "u0", title: "" },
        { type: "browser_thought", id: "b1", step: 0, text: "search" },
        { type: "browser_step", id: "b1", step: 1, url: "u1", title: "T1" },
        { type: "browser_action", id: "b1", action_id: "x", kind: "type", detail: "Type weather" },
        { type: "browser_action_result", id: "b1", action_id: "x", ok: false, summary: "no field" },
        { type: "browser_step", id: "b1", step: 2, url: "u2", title: "T2" },
      ],
      {
        status: "running",
        page: { url: "u2", title: "T2", step: 2 },
        items: [
          { kind: "browser_waiting", id: "b1" },
          { kind: "browser_thought", id: "b1", step: 0, text: "search" },
          { kind: "browser_action", id: "b1", actionId: "x", actionKind: "type", detail: "Type weather", done: true, ok: false, summary: "no field" },
          { kind: "browser_thinking", id: "b1", step: 2 },
        ],
      },
    ],
    [
      "error drops the thinking marker and appends the message",
      [{ type: "browser_step", id: "b1", step: 0, url: "u", title: "" }, { type: "error", message: "cancelled" }],
      { status: "error", items: [{ kind: "error", text: "cancelled" }] },
    ],
    [
      "a message to a finished chat continues it",
      [{ type: "done" }, { type: "user_message", text: "and now?" }],
      { status: "running", items: [{ kind: "user", text: "and now?" }] },
    ],
    [
      "an unknown event type changes nothing",
      [{ type: "telemetry", value: 1 } as unknown as AgentEvent],
      { status: "running", items: [] },
    ],
  ];

  it.each(cases)("%s", (_name, events, expected) => {
    const base = freshRecord("r1", 42);
    const record = events.reduce(applyRunEvent, base);
    expect(record).toMatchObject(expected);
    expect(record.createdAt).toBe(42);
    expect(record.hydrated).toBe(true);
  });

  it("never edits the record it was given", () => {
    const base = applyRunEvent(freshRecord("r1"), { type: "tool_start", id: "t", name: "x", args: {} });
    const snapshot = structuredClone(base);
    applyRunEvent(base, { type: "tool_result", id: "t", name: "x", ok: true, summary: "" });
    expect(base).toEqual(snapshot);
  });
});

describe("runs reducer", () => {
  it("only a first start selects; events for an unseen id make an untitled running record", () => {
    let state = play([ev("a", { type: "tool_start", id: "t", name: "x", args: {} })]);
    expect(state.selectedId).toBeNull();
    expect(state.records.get("a")).toMatchObject({ title: "Untitled run", status: "running" });
    state = play([ev("a", started("A")), ev("b", started("B")), { type: "select", runId: "x" }, ev("a", started("A again"))], state);
    expect(state.selectedId).toBe("x");
    expect(state.records.get("a")?.title).toBe("A again");
  });

  it("home:focus selects without loading; a selection may name no record yet", () => {
    const state = play([{ type: "focus", runId: "later" }]);
    expect(state.selectedId).toBe("later");
    expect(state.runs).toEqual([]);
  });

  it("lists runs newest first, ties in insertion order, and recomputes the list only when needed", () => {
    let state = play([
      { type: "history", summaries: [
        { id: "old", title: "Old", status: "done", updated_at: "2024-01-01T00:00:00Z" },
        { id: "bad", title: "Bad date", status: "error", updated_at: "yesterday" },
        { id: "new", title: "New", status: "done", updated_at: "2025-06-01T10:00:00+02:00" },
      ] },
      ev("live1", started("Live 1"), Date.parse("2025-07-01T00:00:00Z")),
      ev("live2", started("Live 2"), Date.parse("2025-07-01T00:00:00Z")),
    ]);
    expect(state.runs.map((r) => r.id)).toEqual(["live1", "live2", "new", "old", "bad"]);
    const runs = state.runs;
    state = play([{ type: "select", runId: "old" }], state);
    expect(state.runs).toBe(runs);
  });

  it("a summary never replaces a record the store holds", () => {
    const state = play([
      ev("a", started("Live")),
      { type: "history", summaries: [{ id: "a", title: "Stored", status: "done", updated_at: "2020-01-01T00:00:00Z" }] },
      { type: "history", summaries: [{ id: "b", title: "B", status: "done", updated_at: "2020-01-01T00:00:00Z" }] },
      { type: "history", summaries: [{ id: "b", title: "B changed", status: "error", updated_at: "2021-01-01T00:00:00Z" }] },
    ]);
    expect(state.records.get("a")).toMatchObject({ title: "Live", status: "running", hydrated: true });
    expect(state.records.get("b")).toMatchObject({ title: "B", status: "done", hydrated: false });
  });

  it("a replayed transcript, then live events; a message sent while loading stays after the history", () => {
    const created = Date.parse("2024-05-05T05:05:05Z");
    const transcript: AgentEvent[] = [
      started("Sort downloads", "sort my downloads"),
      { type: "tool_start", id: "t1", name: "list_dir", args: { path: "~/Downloads" } },
      { type: "tool_result", id: "t1", name: "list_dir", ok: true, summary: "9 entries" },
      { type: "assistant_text", text: "Done.", followups: [] },
      { type: "error", message: "stored failure" },
    ];
    let state = play([
      { type: "history", summaries: [{ id: "h", title: "Stored title", status: "done", updated_at: "2024-05-05T05:05:05Z" }] },
      ev("h", { type: "user_message", text: "again please" }),
      { type: "hydrate", runId: "h", title: "Stored title", status: "error", transcript },
      ev("h", { type: "tool_start", id: "t2", name: "read_file", args: { path: "a.txt" } }),
    ]);
    const record = state.records.get("h")!;
    expect(record).toMatchObject({ title: "Sort downloads", status: "running", createdAt: created, hydrated: true });
    expect(record.items.map((i: RunItem) => i.kind)).toEqual(["user", "tool", "assistant", "error", "user", "tool"]);
    expect(record.items[4]).toEqual({ kind: "user", text: "again please" });
    // A second, late reply is not replayed twice.
    state = play([{ type: "hydrate", runId: "h", title: "x", status: "done", transcript }], state);
    expect(items(state, "h")).toHaveLength(6);
  });

  it("a local answer resolves the card at once; the confirm_resolved that follows changes nothing", () => {
    const state = play([
      ev("r", started("R")),
      ev("r", { type: "confirm_request", id: "c1", description: "Overwrite?" }),
      { type: "confirm", runId: "r", confirmId: "c1", approved: true },
    ]);
    expect(state.records.get("r")?.status).toBe("running");
    expect(items(state, "r")?.[1]).toMatchObject({ kind: "confirm", resolved: "approved" });
    const after = play([ev("r", { type: "confirm_resolved", id: "c1", approved: false })], state);
    expect(items(after, "r")?.[1]).toMatchObject({ resolved: "approved" });
  });

  it("hide clears a matching selection, unhide brings the row back, deleted forgets the run", () => {
    let state = play([ev("a", started("A"), 1), ev("b", started("B"), 2), { type: "hide", runId: "b" }]);
    expect(state.selectedId).toBeNull();
    expect(state.runs.map((r) => r.id)).toEqual(["a"]);
    state = play([{ type: "unhide", runId: "b" }], state);
    expect(state.runs.map((r) => r.id)).toEqual(["b", "a"]);
    expect(state.selectedId).toBeNull();
    state = play([{ type: "hide", runId: "a" }, { type: "deleted", runId: "a" }, ev("a", started("A back"))], state);
    expect(state.records.get("a")?.items).toHaveLength(1);
    expect(state.selectedId).toBe("a"); // a fresh start of a forgotten id selects again
  });

  it("ended runs outside the chats shown last give up their transcript; live and shown ones keep theirs", () => {
    const answered = (id: string, at: number): RunsAction[] => [
      ev(id, started(id), at),
      ev(id, { type: "assistant_text", text: `answer of ${id}`, followups: [] }),
      ev(id, { type: "desktop_frame", id: "f", image: "AAAA", step: 0, width: 1, height: 1 } as AgentEvent),
      ev(id, { type: "done" }),
    ];
    let state = play([
      ...answered("r0", 0),
      ev("live", started("live"), 1),
      ...Array.from({ length: KEPT_TRANSCRIPTS }, (_, i) => answered(`r${i + 1}`, i + 2)).flat(),
    ]);
    // Each start selected its run: r0 and the live run are out of the chats shown last.
    expect(state.shownIds).toEqual(Array.from({ length: KEPT_TRANSCRIPTS }, (_, i) => `r${KEPT_TRANSCRIPTS - i}`));
    expect(state.records.get("r0")).toMatchObject({ title: "r0", status: "done", items: [], shot: null, hydrated: false });
    expect(state.records.get("live")).toMatchObject({ hydrated: true, items: [{ kind: "user", text: "live" }] });
    for (let i = 1; i <= KEPT_TRANSCRIPTS; i++) expect(state.records.get(`r${i}`)?.items).toHaveLength(2);
    expect(state.runs.map((r) => r.id)).toContain("r0");

    // Selecting r0 makes r1 the chat shown least recently: its transcript goes, r0 waits to be loaded.
    state = play([{ type: "select", runId: "r0" }], state);
    expect(state.records.get("r1")).toMatchObject({ items: [], hydrated: false });
    expect(state.records.get("r0")?.hydrated).toBe(false);
    state = play([{ type: "hydrate", runId: "r0", title: "r0", status: "done", transcript: [started("r0")] }], state);
    expect(state.records.get("r0")).toMatchObject({ hydrated: true, items: [{ kind: "user", text: "r0" }] });
    // The live run ends while it is not shown: its transcript goes too.
    state = play([ev("live", { type: "done" })], state);
    expect(state.records.get("live")).toMatchObject({ status: "done", items: [], hydrated: false });
  });

  it("history records start unhydrated with the summary's status and a parsed time", () => {
    expect(historyRecord({ id: "x", title: "T", status: "error", updated_at: "2024-01-02T03:04:05Z" })).toEqual({
      id: "x",
      title: "T",
      status: "error",
      items: [],
      shot: null,
      page: null,
      createdAt: Date.parse("2024-01-02T03:04:05Z"),
      hydrated: false,
    });
  });
});
