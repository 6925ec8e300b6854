import { afterAll, afterEach, beforeAll, describe, expect, it, vi } from "vitest";
import { FakeTransport } from "../../../testing/fake_transport";
import { setTransport, type Json } from "../../../ipc/transport";
import type { AgentEvent, ConversationSummary } from "../../../ipc/types";
import { toaster } from "../../../components/toast/toaster";
import { DELETE_UNDO_MS, keptAfterAccountChange, RunsStore, TRANSCRIPT_NOT_A_LIST } from "./RunsStore";
import { KEPT_TRANSCRIPTS } from "./runsState";

// No React component under test here: the toasts the store raises render on the toaster's own root.
const reactEnv = globalThis as { IS_REACT_ACT_ENVIRONMENT?: boolean };
beforeAll(() => {
  reactEnv.IS_REACT_ACT_ENVIRONMENT = false;
  vi.useFakeTimers();
});
afterAll(() => {
  reactEnv.IS_REACT_ACT_ENVIRONMENT = true;
  vi.useRealTimers();
});
afterEach(() => toaster.clear());

const flush = () => vi.advanceTimersByTimeAsync(0);
const json = (value: unknown) => value as Json;

const summary = (id: string, title = id, updated = "2024-01-01T00:00:00Z"): ConversationSummary => ({
  id,
  title,
  status: "done",
  updated_at: updated,
});

function setup(history: ConversationSummary[] = [summary("h1", "Stored chat")]) {
  const transport = new FakeTransport("main")
    .on("list_conversations", json(history))
    .on("agent_confirm", null)
    .on("agent_cancel", null)
    .on("delete_conversation", null);
  setTransport(transport);
  const store = new RunsStore();
  const event = (runId: string, e: AgentEvent) => store.onAgentEvent({ run_id: runId, event: e });
  const ids = () => store.getSnapshot().runs.map((r) => r.id);
  return { transport, store, event, ids };
}

const toasts = () => toaster.toasts.map((t) => [t.type, t.message]);

describe("history and replay", () => {
  it("lists the stored chats each time an account signs in; a failure or a late reply adds nothing", async () => {
    const { transport, store, ids } = setup();
    store.setAccount("ada@example.org");
    await flush();
    expect(ids()).toEqual(["h1"]);
    transport.on("list_conversations", () => {
      throw "offline";
    });
    store.setAccount(null);
    store.setAccount("ada@example.org");
    await flush();
    expect(ids()).toEqual(["h1"]);
    expect(toasts()).toEqual([]);
    let answer: (v: unknown) => void = () => {};
    transport.on("list_conversations", () => new Promise((resolve) => (answer = resolve)));
    store.setAccount(null);
    store.setAccount("ada@example.org");
    store.setAccount(null); // signed out before the reply
    answer([summary("h2")]);
    await flush();
    expect(ids()).toEqual(["h1"]);
  });

  it("loads a stored transcript once however often it is selected, and replays it without toasts", async () => {
    const { transport, store, event } = setup();
    let answer: (v: unknown) => void = () => {};
    transport.on("load_conversation", () => new Promise((resolve) => (answer = resolve)));
    store.setAccount("ada@example.org");
    await flush();
    store.select("h1");
    store.select("h1");
    expect(transport.callsOf("load_conversation")).toEqual([{ id: "h1" }]);
    event("h1", { type: "user_message", text: "one more thing" });
    answer({
      id: "h1",
      title: "Stored chat",
      status: "error",
      transcript: [
        { type: "started", title: "Stored chat", prompt: "first", attachment: null },
        { type: "error", message: "stored failure" },
      ],
    });
    await flush();
    const record = store.getSnapshot().records.get("h1")!;
    expect(record.items.map((i) => i.kind)).toEqual(["user", "error", "user"]);
    expect(record.hydrated).toBe(true);
    expect(toasts()).toEqual([]);
    store.select("h1");
    expect(transport.callsOf("load_conversation")).toHaveLength(1);
  });

  it.each([
    ["a rejection", () => { throw "conversation not found"; }, "conversation not found"],
    ["a transcript that is not a list", () => ({ id: "h1", title: "t", status: "done", transcript: null }), TRANSCRIPT_NOT_A_LIST],
  ])("%s shows an error toast and the next selection fetches again", async (_name, reply, message) => {
    const { transport, store } = setup();
    transport.on("load_conversation", reply as () => Json);
    store.setAccount("ada@example.org");
    await flush();
    store.select("h1");
    await flush();
    expect(toasts()).toEqual([["error", message]]);
    expect(store.getSnapshot().records.get("h1")?.hydrated).toBe(false);
    store.select(null);
    store.select("h1");
    expect(transport.callsOf("load_conversation")).toHaveLength(2);
  });

  it("an ended run whose transcript was dropped loads it again when selected or focused from the orb", async () => {
    const { transport, store, event } = setup([]);
    transport.on("load_conversation", (args) => {
      const id = String(args.id);
      return json({ id, title: id, status: "done", transcript: [{ type: "started", title: id, prompt: `stored ${id}`, attachment: null }] });
    });
    store.setAccount("ada@example.org");
    await flush();
    const ids = Array.from({ length: KEPT_TRANSCRIPTS + 2 }, (_, i) => `r${i}`);
    for (const id of ids) {
      event(id, { type: "started", title: id, prompt: `live ${id}`, attachment: null });
      event(id, { type: "done" });
    }
    expect(store.getSnapshot().records.get("r0")?.hydrated).toBe(false);
    store.select("r0");
    store.onHomeFocus("r1");
    await flush();
    expect(transport.callsOf("load_conversation")).toEqual([{ id: "r0" }, { id: "r1" }]);
    expect(store.getSnapshot().records.get("r1")?.items).toEqual([{ kind: "user", text: "stored r1" }]);
    store.onHomeFocus("r1");
    expect(transport.callsOf("load_conversation")).toHaveLength(2);
  });

  it("a live error event raises an error toast with its message", () => {
    const { store, event } = setup();
    event("r", { type: "started", title: "R", prompt: "p", attachment: null });
    event("r", { type: "error", message: "cancelled" });
    expect(toasts()).toEqual([["error", "cancelled"]]);
    expect(store.getSnapshot().selectedId).toBe("r");
  });
});

describe("operations", () => {
  it("spawn, send, confirm and cancel send their commands; spawn and send pass rejections on", async () => {
    const { transport, store, event } = setup();
    transport.on("spawn_agent", "new-id").on("agent_send", () => {
      throw "this chat is no longer available";
    });
    await expect(store.spawn("tidy up")).resolves.toBeUndefined();
    await expect(store.send("r", "more")).rejects.toBe("this chat is no longer available");
    event("r", { type: "confirm_request", id: "c1", description: "Delete?" });
    store.confirm("r", "c1", false);
    store.cancel("r");
    expect(store.getSnapshot().records.get("r")?.items[0]).toMatchObject({ resolved: "denied" });
    expect(transport.calls.filter((c) => !c.cmd.startsWith("plugin:")).map((c) => [c.cmd, c.args])).toEqual([
      ["spawn_agent", { prompt: "tidy up", attachment: null, officeApp: null }],
      ["agent_send", { runId: "r", message: "more" }],
      ["agent_confirm", { runId: "r", id: "c1", approved: false }],
      ["agent_cancel", { runId: "r" }],
    ]);
  });
});

describe("deletion with undo", () => {
  async function deleting() {
    const ctx = setup([summary("h1", "Quarterly report", "2024-02-01T00:00:00Z"), summary("h2", "", "2024-01-01T00:00:00Z")]);
    ctx.store.setAccount("ada@example.org");
    await flush();
    ctx.transport.on("load_conversation", () => new Promise(() => {}));
    ctx.store.select("h1");
    return ctx;
  }

  it("Undo within the delay: no command, the row returns, the toast goes, the selection stays cleared", async () => {
    const { transport, store, ids } = await deleting();
    store.remove("h1");
    expect(ids()).toEqual(["h2"]);
    expect(store.getSnapshot().selectedId).toBeNull();
    const [toast] = toaster.toasts;
    expect(toast).toMatchObject({ type: "info", variant: "notification", duration: DELETE_UNDO_MS, message: 'Deleted "Quarterly report"' });
    await vi.advanceTimersByTimeAsync(DELETE_UNDO_MS - 1);
    toast.action!.onClick();
    await vi.advanceTimersByTimeAsync(DELETE_UNDO_MS);
    expect(transport.callsOf("delete_conversation")).toEqual([]);
    expect(ids()).toEqual(["h1", "h2"]);
    expect(toaster.toasts).toEqual([]);
    expect(store.getSnapshot().selectedId).toBeNull();
  });

  it("after the delay the chat is deleted once, even while the pointer rests on the toast", async () => {
    const { transport, store, ids } = await deleting();
    store.remove("h2");
    expect(toaster.toasts[0].message).toBe('Deleted "Chat"');
    toaster.pointerEntered(toaster.toasts[0].id);
    await vi.advanceTimersByTimeAsync(DELETE_UNDO_MS);
    expect(transport.callsOf("delete_conversation")).toEqual([{ id: "h2" }]);
    expect(ids()).toEqual(["h1"]);
    expect(store.getSnapshot().records.has("h2")).toBe(false);
  });

  it("a failed deletion reports the error and brings the row back intact", async () => {
    const { transport, store, ids } = await deleting();
    transport.on("delete_conversation", () => {
      throw "Backend error (500 Internal Server Error): boom";
    });
    store.remove("h1");
    await vi.advanceTimersByTimeAsync(DELETE_UNDO_MS);
    expect(ids()).toEqual(["h1", "h2"]);
    expect(toasts()).toContainEqual(["error", "Backend error (500 Internal Server Error): boom"]);
  });

  it("the main view going away during the delay deletes nothing", async () => {
    const { transport, store } = await deleting();
    store.remove("h1");
    store.detach();
    await vi.advanceTimersByTimeAsync(DELETE_UNDO_MS * 2);
    expect(transport.callsOf("delete_conversation")).toEqual([]);
    expect(toaster.toasts).toEqual([]);
  });
});

describe("switching accounts", () => {
  it("signing out keeps the history; another account signing in drops the previous one's chats and runs", async () => {
    const { transport, store, event, ids } = setup([summary("a-chat", "Ada's chat")]);
    transport.on("load_conversation", json({ id: "a-chat", title: "Ada's chat", status: "done", transcript: [] }));
    store.setAccount("ada@example.org");
    await flush();
    event("a-live", { type: "started", title: "Ada's live run", prompt: "secret plans", attachment: null });
    store.select("a-chat");
    await flush();
    store.remove("a-live");
    store.setAccount(null);
    expect(ids()).toEqual(["a-chat"]);
    expect(store.getSnapshot().selectedId).toBe("a-chat");

    transport.on("list_conversations", json([summary("b-chat", "Bob's chat")]));
    store.setAccount("bob@example.org");
    expect(store.getSnapshot().records.size).toBe(0);
    expect(store.getSnapshot().selectedId).toBeNull();
    // The chat waiting for its undo delay cannot be deleted with Bob's sign-in: it is kept, and said so.
    expect(toasts()).toEqual([["warning", keptAfterAccountChange("Ada's live run")]]);
    await flush();
    expect(ids()).toEqual(["b-chat"]);
    event("a-live", { type: "assistant_text", text: "Ada's answer", followups: [] });
    expect(ids()).toEqual(["b-chat"]);
    await vi.advanceTimersByTimeAsync(DELETE_UNDO_MS);
    expect(transport.callsOf("delete_conversation")).toEqual([]);
  });

  it("an account that signs in again after another one gets its chats and its runs' events back", async () => {
    const { transport, store, event, ids } = setup();
    const histories: Record<string, ConversationSummary[]> = {
      ada: [summary("a-chat", "Ada's chat")],
      bob: [summary("b-chat", "Bob's chat")],
    };
    let signedIn = "ada";
    transport.on("list_conversations", () => json(histories[signedIn]));
    store.setAccount("ada");
    await flush();
    event("a-live", { type: "started", title: "Ada's live run", prompt: "p", attachment: null });
    for (const next of ["bob", "ada"]) {
      store.setAccount(null);
      signedIn = next;
      store.setAccount(next);
      await flush();
    }
    expect(ids()).toEqual(["a-chat"]);
    event("a-live", { type: "assistant_text", text: "still working", followups: [] });
    expect(ids()).toEqual(["a-live", "a-chat"]);
  });

  it("a chat whose load was cut by signing out opens after signing in again", async () => {
    const { transport, store } = setup();
    const replies: ((v: unknown) => void)[] = [];
    transport.on("load_conversation", () => new Promise((resolve) => replies.push(resolve)));
    store.setAccount("ada@example.org");
    await flush();
    store.select("h1");
    store.setAccount(null);
    replies[0]({ id: "h1", title: "Stored chat", status: "done", transcript: [] }); // dropped: signed out
    await flush();
    store.setAccount("ada@example.org");
    await flush();
    store.select("h1");
    expect(transport.callsOf("load_conversation")).toHaveLength(2);
    replies[1]({ id: "h1", title: "Stored chat", status: "done", transcript: [{ type: "started", title: "Stored chat", prompt: "p", attachment: null }] });
    await flush();
    expect(store.getSnapshot().records.get("h1")).toMatchObject({ hydrated: true, items: [{ kind: "user", text: "p" }] });
  });

  it("a deletion waiting while only signed out goes ahead when the same account is back", async () => {
    const { transport, store } = setup();
    store.setAccount("ada@example.org");
    await flush();
    store.remove("h1");
    store.setAccount(null);
    store.setAccount("ada@example.org");
    await vi.advanceTimersByTimeAsync(DELETE_UNDO_MS);
    expect(transport.callsOf("delete_conversation")).toEqual([{ id: "h1" }]);
  });

  it("the same account signing in again keeps everything", async () => {
    const { store, event, ids } = setup([summary("h1")]);
    store.setAccount("ada@example.org");
    await flush();
    event("live", { type: "started", title: "Live", prompt: "p", attachment: null });
    store.setAccount(null);
    store.setAccount("ada@example.org");
    await flush();
    expect(ids()).toEqual(["live", "h1"]);
  });
});
