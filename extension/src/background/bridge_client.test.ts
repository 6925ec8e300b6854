import { createHmac, webcrypto } from "node:crypto";
import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import type { PairingStatus } from "../shared/settings";
import { BridgeClient, type BridgeSocket, type CommandFrame, type ResultFrame } from "./bridge_client";
import { EXTENSION_LABEL, PROGRAM_LABEL, proofOf } from "./pairing_proof";

/** A socket the test drives: it records what the client sends and plays kivo's side (or an impostor's). */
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

/** The proofs as kivo computes them, worked out here apart from the extension's code. */
function hmac(token: string, label: string, extensionNonce: string, programNonce: string): string {
  return createHmac("sha256", token).update(`${label}\n${extensionNonce}\n${programNonce}`).digest("hex");
}

/**
 * Random numbers from Node and an HMAC with the same results as the browser's, whose promises settle at
 * once, so that the fake timers can run the exchange step by step.
 */
const quickCrypto = {
  getRandomValues: <T extends ArrayBufferView | null>(array: T) => webcrypto.getRandomValues(array as never) as T,
  subtle: {
    importKey: async (_format: string, key: Uint8Array) => key,
    sign: async (_algorithm: string, key: Uint8Array, data: Uint8Array) => {
      const mac = createHmac("sha256", key).update(data).digest();
      return mac.buffer.slice(mac.byteOffset, mac.byteOffset + mac.byteLength);
    },
  },
} as unknown as Crypto;

let programNonces = 0;
function freshProgramNonce(): string {
  programNonces++;
  return programNonces.toString(16).padStart(64, "c");
}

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
    crypto: quickCrypto,
  });
  const last = () => sockets[sockets.length - 1];
  /** Plays kivo with `token` up to its challenge; returns the exchange's nonces. */
  const challenge = async (token = SETTINGS.token) => {
    const socket = last();
    if (socket.readyState !== 1) socket.open();
    const extensionNonce = String(socket.sent[0].nonce);
    const programNonce = freshProgramNonce();
    socket.receive({ type: "challenge", nonce: programNonce, proof: hmac(token, PROGRAM_LABEL, extensionNonce, programNonce) });
    await vi.advanceTimersByTimeAsync(0);
    return { extensionNonce, programNonce };
  };
  /** The whole exchange with kivo holding the same token, up to the welcome. */
  const pair = async () => {
    await challenge();
    last().receive({ type: "welcome", server_version: "0.1.0", protocol: 2 });
  };
  return { client, sockets, statuses, last, challenge, pair, states: () => statuses.map((s) => s.state) };
}

beforeEach(() => {
  vi.useFakeTimers();
});
afterEach(() => {
  vi.useRealTimers();
});

describe("the pairing proof", () => {
  it("is the HMAC that kivo computes, for each side (the same figures as kivo's own tests)", async () => {
    const token = "5f0c2a7e-1b3d-4c8e-9f21-0a6b7c8d9e10";
    const extensionNonce = "0".repeat(62) + "01";
    const programNonce = "ab".repeat(32);
    const crypto = webcrypto as unknown as Crypto;
    expect(await proofOf(crypto, token, PROGRAM_LABEL, extensionNonce, programNonce)).toBe(
      "5aff870b23a263e7403a3cd94fa2985d1c218eb9f26f48a11fd838e4fb01ca32",
    );
    expect(await proofOf(crypto, token, EXTENSION_LABEL, extensionNonce, programNonce)).toBe(
      "6efe5ccfcf68c73146c7f54b3c4bb0a8bdb142b6e2ab908b90b58ed56fdbff47",
    );
  });
});

describe("pairing", () => {
  it("says hello with a fresh nonce and no token, proves itself once kivo has, and is paired on welcome", async () => {
    const t = setup();
    t.client.configure(SETTINGS);
    expect(t.last().url).toBe("ws://127.0.0.1:8765");
    t.last().open();
    expect(Object.keys(t.last().sent[0]).sort()).toEqual(["nonce", "type"]);
    expect(t.last().sent[0].type).toBe("hello");
    expect(t.last().sent[0].nonce).toMatch(/^[0-9a-f]{64}$/);
    const { extensionNonce, programNonce } = await t.challenge();
    expect(t.last().sent[1]).toEqual({ type: "proof", proof: hmac(SETTINGS.token, EXTENSION_LABEL, extensionNonce, programNonce) });
    expect(t.client.status.state).toBe("connecting");
    t.last().receive({ type: "welcome", server_version: "0.1.0", protocol: 2 });
    expect(t.states()).toEqual(["connecting", "paired"]);
    expect(t.client.status).toEqual({ state: "paired", port: 8765 });
    expect(JSON.stringify(t.last().sent)).not.toContain(SETTINGS.token);

    // The next connection has a nonce of its own.
    t.last().drop();
    vi.advanceTimersByTime(500);
    t.last().open();
    expect(t.last().sent[0].nonce).not.toBe(extensionNonce);
  });

  it("without settings it stays unconfigured and opens nothing", () => {
    const t = setup();
    t.client.configure(null);
    vi.advanceTimersByTime(60_000);
    t.client.wake();
    expect(t.sockets).toHaveLength(0);
    expect(t.states()).toEqual(["unconfigured"]);
  });

  // What a program on the port might do when it does not hold the token: each time the extension sends its
  // hello and nothing more, answers no command, shows KEY and tries again later.
  const impostors: [string, (socket: FakeSocket, t: ReturnType<typeof setup>) => Promise<void> | void][] = [
    ["welcomes at once and sends commands", (socket) => {
      socket.receive({ type: "welcome", server_version: "0.1.0", protocol: 1 });
      socket.receive({ type: "command", id: "c1", action: "get_text", params: {} });
    }],
    ["sends a command right after the hello", (socket) => {
      socket.receive({ type: "command", id: "c1", action: "navigate", params: { url: "file:///etc/hostname" } });
    }],
    ["answers with a proof made with another token", async (_socket, t) => {
      await t.challenge("another token");
    }],
    ["replays kivo's challenge from an earlier exchange", async (socket) => {
      const old = "d".repeat(64);
      const programNonce = freshProgramNonce();
      socket.receive({ type: "challenge", nonce: programNonce, proof: hmac(SETTINGS.token, PROGRAM_LABEL, old, programNonce) });
      await vi.advanceTimersByTimeAsync(0);
    }],
    ["sends the extension's own nonce back with a proof over it", async (socket) => {
      const nonce = String(socket.sent[0].nonce);
      socket.receive({ type: "challenge", nonce, proof: "0".repeat(64) });
      await vi.advanceTimersByTimeAsync(0);
    }],
    ["sends a malformed challenge", async (socket) => {
      socket.receive({ type: "challenge", nonce: "x", proof: 7 });
      await vi.advanceTimersByTimeAsync(0);
    }],
    ["refuses with an error frame", (socket) => {
      socket.receive({ type: "error", message: "invalid pairing token" });
    }],
  ];
  it.each(impostors)("a listener that %s learns nothing and gets no answer; KEY is shown and tried again", async (_what, act) => {
    const onCommand = vi.fn(async (frame: CommandFrame): Promise<ResultFrame> => ({ type: "result", id: frame.id, ok: true }));
    const t = setup(onCommand);
    t.client.configure(SETTINGS);
    const socket = t.last();
    socket.open();
    await act(socket, t);
    socket.receive({ type: "command", id: "c2", action: "eval", params: { code: "1" } });
    await vi.advanceTimersByTimeAsync(0);
    expect(socket.sent.map((frame) => frame.type)).toEqual(["hello"]);
    expect(JSON.stringify(socket.sent)).not.toContain(SETTINGS.token);
    expect(onCommand).not.toHaveBeenCalled();
    expect(socket.closed).toBe(true);
    expect(t.client.status).toEqual({ state: "wrong_token", port: 8765, retry_in_ms: 500 });
    // The next attempt comes after the delay and keeps the KEY state up while it runs; kivo's return pairs.
    vi.advanceTimersByTime(499);
    expect(t.sockets).toHaveLength(1);
    vi.advanceTimersByTime(1);
    expect(t.sockets).toHaveLength(2);
    expect(t.client.status.state).toBe("wrong_token");
    await t.pair();
    expect(t.client.status.state).toBe("paired");
  });

  it("refusals keep the growing delay, so a listener that always refuses is not hammered", async () => {
    const t = setup();
    t.client.configure(SETTINGS);
    const delays: number[] = [];
    for (let attempt = 0; attempt < 7; attempt++) {
      await t.challenge("another token");
      delays.push(t.client.status.retry_in_ms!);
      expect(t.client.status.state).toBe("wrong_token");
      vi.advanceTimersByTime(t.client.status.retry_in_ms!);
    }
    expect(delays).toEqual([500, 1000, 2000, 4000, 8000, 10_000, 10_000]);
    expect(t.states().filter((state) => state !== "wrong_token")).toEqual(["connecting"]);
  });

  it("saving the same settings while paired keeps the connection", async () => {
    const t = setup();
    t.client.configure(SETTINGS);
    await t.pair();
    t.client.configure({ ...SETTINGS });
    expect(t.sockets).toHaveLength(1);
    expect(t.last().closed).toBe(false);
    t.client.configure({ port: 9000, token: "t-1" });
    expect(t.sockets[0].closed).toBe(true);
    expect(t.last().url).toBe("ws://127.0.0.1:9000");
  });

  it("saving the settings after a refusal tries again at once", async () => {
    const t = setup();
    t.client.configure(SETTINGS);
    await t.challenge("another token");
    expect(t.sockets).toHaveLength(1);
    t.client.configure({ ...SETTINGS });
    expect(t.sockets).toHaveLength(2);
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

  it("ignores frames that are not JSON objects, and an error after the welcome", async () => {
    const t = setup();
    t.client.configure(SETTINGS);
    t.last().open();
    for (const frame of ["not json", "[1]", "null", '"text"']) t.last().receive(frame);
    expect(t.client.status.state).toBe("connecting");
    await t.pair();
    t.last().receive({ type: "error", message: "late" });
    expect(t.client.status.state).toBe("paired");
    expect(t.last().closed).toBe(false);
  });
});

describe("reconnecting", () => {
  it("retries with a doubling delay capped at 10 s, and starts again from 0.5 s once paired", async () => {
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
    await t.pair();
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

  it("pings while paired and drops a connection whose pong does not come", async () => {
    const t = setup();
    t.client.configure(SETTINGS);
    await t.pair();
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
    await t.pair();
    t.last().receive({ type: "command", id: "c1", action: "list_tabs", params: {} });
    t.last().receive({ type: "command", id: "c2", action: "snapshot", params: {} });
    await vi.advanceTimersByTimeAsync(1);
    expect(t.last().sent.slice(2)).toEqual([
      { type: "result", id: "c1", ok: true, data: { echo: "list_tabs" } },
      { type: "result", id: "c2", ok: true, data: { echo: "snapshot" } },
    ]);
  });

  it("a command without a text id gets no answer (there is nothing to route it by)", async () => {
    const t = setup();
    t.client.configure(SETTINGS);
    await t.pair();
    t.last().receive({ type: "command", id: 7, action: "list_tabs" });
    await vi.advanceTimersByTimeAsync(1);
    expect(t.last().sent).toHaveLength(2);
  });

  it("turns a throwing handler and an unencodable result into an error result", async () => {
    const circular: Record<string, unknown> = {};
    circular.self = circular;
    const t = setup(async (frame) => {
      if (frame.action === "throw") throw new Error("broken");
      return { type: "result", id: frame.id, ok: true, data: circular };
    });
    t.client.configure(SETTINGS);
    await t.pair();
    t.last().receive({ type: "command", id: "a", action: "throw" });
    t.last().receive({ type: "command", id: "b", action: "loop" });
    await vi.advanceTimersByTimeAsync(1);
    expect(t.last().sent[2]).toEqual({ type: "result", id: "a", ok: false, error: "broken" });
    expect(t.last().sent[3]).toMatchObject({ type: "result", id: "b", ok: false });
    expect(t.last().sent[3].error).toMatch(/^could not encode the result/);
  });

  it("drops the answer of a command whose connection ended meanwhile", async () => {
    let finish: (result: ResultFrame) => void = () => undefined;
    const t = setup((frame) => new Promise((resolve) => (finish = () => resolve({ type: "result", id: frame.id, ok: true }))));
    t.client.configure(SETTINGS);
    await t.pair();
    const first = t.last();
    first.receive({ type: "command", id: "slow", action: "navigate" });
    first.drop();
    vi.advanceTimersByTime(500);
    await t.pair();
    finish({ type: "result", id: "slow", ok: true });
    await vi.advanceTimersByTimeAsync(1);
    expect(first.sent.map((frame) => frame.type)).toEqual(["hello", "proof"]);
    expect(t.last().sent.map((frame) => frame.type)).toEqual(["hello", "proof"]);
  });
});
