import { describe, expect, it } from "vitest";
import { BridgeTransport, NO_BRIDGE, setTransport, type KivoBridge, type TransportEvent } from "./transport";
import { invokeWithChannel, listen, windowLabel } from "./client";

// A stand-in for the shell's injected bridge: records the JSON text each call would post; the test plays
// native code through `reply`, `send` and `emit`.
function stubBridge(label: string) {
  const posted: { cmd: string; args: string }[] = [];
  const pending: ((value: unknown) => void)[] = [];
  const channels = new Map<number, (m: unknown) => void>();
  const listeners: { event: string; handler: (e: TransportEvent) => void }[] = [];
  let nextId = 1;
  class Channel {
    readonly id = nextId++;
    constructor(onmessage: (m: unknown) => void) {
      channels.set(this.id, onmessage);
    }
    close() {
      channels.delete(this.id);
    }
    toJSON() {
      return { __channel__: this.id };
    }
  }
  const bridge: KivoBridge = {
    label,
    Channel,
    invoke: (cmd, args) =>
      new Promise((resolve) => {
        posted.push({ cmd, args: JSON.stringify(args) });
        pending.push(resolve);
      }),
    listen: async (event, handler) => {
      const entry = { event, handler };
      listeners.push(entry);
      return () => listeners.splice(listeners.indexOf(entry), 1);
    },
  };
  return {
    bridge,
    posted,
    channels,
    reply: (value: unknown) => pending.shift()!(value),
    send: (id: number, m: unknown) => channels.get(id)?.(m),
    emit: (event: string, payload: unknown) =>
      listeners.filter((l) => l.event === event).forEach((l) => l.handler({ event, payload })),
  };
}

describe("bridge transport", () => {
  it("without a bridge is the main window and rejects every call", async () => {
    setTransport(new BridgeTransport(undefined));
    expect(windowLabel()).toBe("main");
    await expect(invokeWithChannel("install_update", {}, "channel", () => {})).rejects.toBe(NO_BRIDGE);
    await expect(listen("x", () => {})).rejects.toBe(NO_BRIDGE);
  });

  it("hands calls, channels and events to the injected bridge", async () => {
    const stub = stubBridge("popover");
    setTransport(new BridgeTransport(stub.bridge));
    expect(windowLabel()).toBe("popover");

    const seen: unknown[] = [];
    const call = invokeWithChannel("run_text_action", { action: "improve" }, "onEvent", (m) => seen.push(m));
    expect(stub.posted).toEqual([{ cmd: "run_text_action", args: '{"action":"improve","onEvent":{"__channel__":1}}' }]);
    stub.send(1, { type: "delta", text: "a" });
    stub.reply(null);
    await call;
    expect(seen).toEqual([{ type: "delta", text: "a" }]);
    expect(stub.channels.size).toBe(0);

    const payloads: unknown[] = [];
    const stop = await listen<boolean>("browser:status", (e) => payloads.push(e.payload));
    stub.emit("browser:status", true);
    await stop();
    stub.emit("browser:status", false);
    expect(payloads).toEqual([true]);
  });
});
