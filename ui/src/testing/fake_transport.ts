// A transport that plays the shell and native code in tests: it records every call with its arguments as
// they travel on the wire, answers commands from handlers, streams channel messages and delivers events.
import { CHANNEL_KEY, type Json, type JsonObject, type Transport, type TransportChannel, type TransportEvent } from "../ipc/transport";

export interface RecordedCall {
  cmd: string;
  args: JsonObject;
}

// What a handler gets besides the arguments: a way to send messages on a channel argument.
export interface FakeCallContext {
  channel(arg: Json | undefined): { send(message: unknown): void };
}

// A handler returns the command's result, or throws (a text) to reject the call.
export type FakeHandler = (args: JsonObject, ctx: FakeCallContext) => unknown;

export class FakeTransport implements Transport {
  readonly calls: RecordedCall[] = [];
  private readonly handlers = new Map<string, FakeHandler>();
  private readonly channels = new Map<number, (message: unknown) => void>();
  private readonly listeners = new Map<number, { event: string; handler: (event: TransportEvent) => void }>();
  private nextId = 1;
  private readonly label: string;

  constructor(label = "main") {
    this.label = label;
  }

  windowLabel(): string {
    return this.label;
  }

  // Answers `cmd` with `handler`, or with a fixed value.
  on(cmd: string, handler: FakeHandler | Json): this {
    this.handlers.set(cmd, typeof handler === "function" ? handler : () => handler);
    return this;
  }

  callsOf(cmd: string): JsonObject[] {
    return this.calls.filter((c) => c.cmd === cmd).map((c) => c.args);
  }

  async invoke(cmd: string, args: Record<string, unknown>): Promise<unknown> {
    const wire = JSON.parse(JSON.stringify(args)) as JsonObject;
    this.calls.push({ cmd, args: wire });
    const handler = this.handlers.get(cmd);
    if (!handler) throw `unknown command ${cmd}`;
    const ctx: FakeCallContext = {
      channel: (arg) => {
        const id = channelId(arg);
        return { send: (message) => this.channels.get(id)?.(JSON.parse(JSON.stringify(message))) };
      },
    };
    return (await handler(wire, ctx)) ?? null;
  }

  channel(onmessage: (message: unknown) => void): TransportChannel {
    const id = this.nextId++;
    this.channels.set(id, onmessage);
    return { id, close: () => this.channels.delete(id), toJSON: () => ({ [CHANNEL_KEY]: id }) };
  }

  async listen(event: string, handler: (event: TransportEvent) => void): Promise<() => unknown> {
    const id = this.nextId++;
    await this.invokeShell("plugin:event|listen", { event, handler: id });
    this.listeners.set(id, { event, handler });
    return () => {
      this.listeners.delete(id);
      return this.invokeShell("plugin:event|unlisten", { event, handler: id });
    };
  }

  // Sends `event` with `payload` to every listener registered for it.
  emit(event: string, payload: unknown = null): void {
    for (const listener of [...this.listeners.values()]) {
      if (listener.event === event) listener.handler({ event, payload: JSON.parse(JSON.stringify(payload)) });
    }
  }

  listenerCount(event: string): number {
    return [...this.listeners.values()].filter((l) => l.event === event).length;
  }

  openChannels(): number {
    return this.channels.size;
  }

  // The shell's own event commands answer by default; a test may still take them over with `on`.
  private invokeShell(cmd: string, args: JsonObject): Promise<unknown> {
    if (!this.handlers.has(cmd)) this.on(cmd, null);
    return this.invoke(cmd, args);
  }
}

function channelId(arg: Json | undefined): number {
  if (arg && typeof arg === "object" && !Array.isArray(arg) && typeof arg[CHANNEL_KEY] === "number") {
    return arg[CHANNEL_KEY] as number;
  }
  throw `not a channel: ${JSON.stringify(arg)}`;
}
