import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import type { PairingStatus } from "../shared/settings";
import { BridgeClient, type BridgeSocket, type CommandFrame, type ResultFrame } from "./bridge_client";

/** A socket the test drives: it records what the client sends and plays kivo's side. */
class FakeSocket implements BridgeSocket {
  readyState = 0;
  sent: Record<string, unknown>[] = [];
  closed = false;
  onopen: BridgeSocket["onopen"] = null;
  onmessage: BridgeSocket["onmessage"] = null;
  onclose: BridgeSocket["onclose"] = null;
  onerror: BridgeSocket["onerror"] = null;
  constructor(readonly url: string) {}
  send(data: string): void {
    this.sent.push(JSON.parse(data));
  }
  close(): void {
    this.closed = true;
    this.readyState = 3;
  }
  open(): void {
    this.readyState = 1;
    this.onopen?.(new Event("open"));
  }
  receive(frame: unknown): void {
    this.onmessage?.(new MessageEvent("message", { data: typeof frame === "string" ? frame : JSON.stringify(frame) }));
  }
  /** kivo ends the connection (or it could not be made). */
  drop(): void {
    this.readyState = 3;
    this.onclose?.(new CloseEvent("close"));
  }
}

const SETTINGS = { port: 8765, token: "t-1" };

function setup(onCommand?: (frame: CommandFrame) => Promise<ResultFrame>) {
  const sockets: FakeSocket[] = [];
  const statuses: PairingStatus[] = [];
  const client = new BridgeClient({
    connect: (url) => {
      const socket = new FakeSocket(url);
      sockets.push(socket);
      return socket;
    },
    onCommand: onCommand ?? (async (frame) => ({ type: "result", id: frame.id, ok: true, data: { echo: frame.action } })),
    onStatus: (status) => statuses.push(status),
  });
  const last = () => sockets[sockets.length - 1];
  const pair = () => {
    last().open();
    last().receive({ type: "welcome", server_version: "0.1.0", protocol: 1 });
  };
  return { client, sockets, statuses, last, pair, states: () => statuses.map((s) => s.state) };
}

beforeEach(() => {
  vi.useFakeTimers();
});
afterEach(() => {
  vi.useRealTimers();
});

describe("pairing", () => {
  it("connects to 127.0.0.1 on the port, says hello with the token, and is paired on welcome", () => {
    const t = setup();
    t.client.configure(SETTINGS);
    expect(t.last().url).toBe("ws://127.0.0.1:8765");
    t.last().open();
    expect(t.last().sent).toEqual([{ type: "hello", token: "t-1" }]);
    t.last().receive({ type: "welcome", server_version: "0.1.0", protocol: 1 });
    expect(t.states()).toEqual(["connecting", "paired"]);
    expect(t.client.status).toEqual({ state: "paired", port: 8765 });
  });

  it("without settings it stays unconfigured and opens nothing", () => {
    const t = setup();
    t.client.configure(null);
    vi.advanceTimersByTime(60_000);
    t.client.wake();
    expect(t.sockets).toHaveLength(0);
    expect(t.states()).toEqual(["unconfigured"]);
  });

  it("a refused token shows wrong_token and stops trying until the settings are saved again", () => {
    const t = setup();
    t.client.configure(SETTINGS);
    t.last().open();
    t.last().receive({ type: "error", message: "invalid pairing token" });
    t.last().drop();
    expect(t.last().closed).toBe(true);
    vi.advanceTimersByTime(120_000);
    t.client.wake();
    expect(t.sockets).toHaveLength(1);
    expect(t.client.status.state).toBe("wrong_token");
    t.client.configure({ ...SETTINGS });
    expect(t.sockets).toHaveLength(2);
    t.pair();
    expect(t.client.status.state).toBe("paired");
  });

  it("saving the same settings while paired keeps the connection", () => {
    const t = setup();
    t.client.configure(SETTINGS);
    t.pair();
    t.client.configure({ ...SETTINGS });
    expect(t.sockets).toHaveLength(1);
    expect(t.last().closed).toBe(false);
    t.client.configure({ port: 9000, token: "t-1" });
    expect(t.sockets[0].closed).toBe(true);
    expect(t.last().url).toBe("ws://127.0.0.1:9000");
  });

  it("gives up on a hello that gets no answer, and on a socket that never opens", () => {
    const t = setup();
    t.client.configure(SETTINGS);
    vi.advanceTimersByTime(5_000);
    expect(t.sockets[0].closed).toBe(true);
    expect(t.client.status.state).toBe("unreachable");
    vi.advanceTimersByTime(500);
    t.last().open();
    vi.advanceTimersByTime(10_000);
    expect(t.sockets[1].closed).toBe(true);
  });

  it("ignores frames that are not JSON objects, and commands before the welcome", async () => {
    const onCommand = vi.fn(async (frame: CommandFrame): Promise<ResultFrame> => ({ type: "result", id: frame.id, ok: true }));
    const t = setup(onCommand);
    t.client.configure(SETTINGS);
    t.last().open();
    for (const frame of ["not json", "[1]", "null", '"text"', { type: "command", id: "c0", action: "list_tabs" }]) t.last().receive(frame);
    expect(t.client.status.state).toBe("connecting");
    t.last().receive({ type: "welcome" });
    t.last().receive({ type: "error", message: "late" });
    expect(t.client.status.state).toBe("paired");
    await vi.advanceTimersByTimeAsync(1);
    expect(onCommand).not.toHaveBeenCalled();
  });
});

describe("reconnecting", () => {
  it("retries with a doubling delay capped at 10 s, and starts again from 0.5 s once paired", () => {
    const t = setup();
    t.client.configure(SETTINGS);
    const delays: number[] = [];
    for (let attempt = 0; attempt < 7; attempt++) {
      t.last().drop();
      const status = t.client.status;
      expect(status.state).toBe("unreachable");
      delays.push(status.retry_in_ms!);
      const before = t.sockets.length;
      vi.advanceTimersByTime(status.retry_in_ms! - 1);
      expect(t.sockets).toHaveLength(before);
      vi.advanceTimersByTime(1);
      expect(t.sockets).toHaveLength(before + 1);
    }
    expect(delays).toEqual([500, 1000, 2000, 4000, 8000, 10_000, 10_000]);
    t.pair();
    t.last().drop();
    expect(t.client.status.retry_in_ms).toBe(500);
  });

  it("a wake-up while waiting to retry connects at once", () => {
    const t = setup();
    t.client.configure(SETTINGS);
    t.last().drop();
    t.client.wake();
    expect(t.sockets).toHaveLength(2);
    t.client.wake();
    expect(t.sockets).toHaveLength(2);
  });

  it("pings while paired and drops a connection whose pong does not come", () => {
    const t = setup();
    t.client.configure(SETTINGS);
    t.pair();
    vi.advanceTimersByTime(20_000);
    expect(t.last().sent.at(-1)).toEqual({ type: "ping" });
    t.last().receive({ type: "pong" });
    vi.advanceTimersByTime(20_000);
    expect(t.last().sent.filter((f) => f.type === "ping")).toHaveLength(2);
    vi.advanceTimersByTime(10_000);
    expect(t.sockets[0].closed).toBe(true);
    expect(t.client.status.state).toBe("unreachable");
  });
});

describe("commands", () => {
  it("answers each command once with its id", async () => {
    const t = setup();
    t.client.configure(SETTINGS);
    t.pair();
    t.last().receive({ type: "command", id: "c1", action: "list_tabs", params: {} });
    t.last().receive({ type: "command", id: "c2", action: "snapshot", params: {} });
    await vi.advanceTimersByTimeAsync(1);
    expect(t.last().sent.slice(1)).toEqual([
      { type: "result", id: "c1", ok: true, data: { echo: "list_tabs" } },
      { type: "result", id: "c2", ok: true, data: { echo: "snapshot" } },
    ]);
  });

  it("a command without a text id gets no answer (there is nothing to route it by)", async () => {
    const t = setup();
    t.client.configure(SETTINGS);
    t.pair();
    t.last().receive({ type: "command", id: 7, action: "list_tabs" });
    await vi.advanceTimersByTimeAsync(1);
    expect(t.last().sent).toHaveLength(1);
  });

  it("turns a throwing handler and an unencodable result into an error result", async () => {
    const circular: Record<string, unknown> = {};
    circular.self = circular;
    const t = setup(async (frame) => {
      if (frame.action === "throw") throw new Error("broken");
      return { type: "result", id: frame.id, ok: true, data: circular };
    });
    t.client.configure(SETTINGS);
    t.pair();
    t.last().receive({ type: "command", id: "a", action: "throw" });
    t.last().receive({ type: "command", id: "b", action: "loop" });
    await vi.advanceTimersByTimeAsync(1);
    expect(t.last().sent[1]).toEqual({ type: "result", id: "a", ok: false, error: "broken" });
    expect(t.last().sent[2]).toMatchObject({ type: "result", id: "b", ok: false });
    expect(t.last().sent[2].error).toMatch(/^could not encode the result/);
  });

  it("drops the answer of a command whose connection ended meanwhile", async () => {
    let finish: (result: ResultFrame) => void = () => undefined;
    const t = setup((frame) => new Promise((resolve) => (finish = () => resolve({ type: "result", id: frame.id, ok: true }))));
    t.client.configure(SETTINGS);
    t.pair();
    const first = t.last();
    first.receive({ type: "command", id: "slow", action: "navigate" });
    first.drop();
    vi.advanceTimersByTime(500);
    t.pair();
    finish({ type: "result", id: "slow", ok: true });
    await vi.advanceTimersByTimeAsync(1);
    expect(first.sent).toHaveLength(1);
    expect(t.last().sent).toEqual([{ type: "hello", token: "t-1" }]);
  });
});
