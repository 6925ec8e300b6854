// The one seam between the page and native code. Everything the command client sends or receives goes
// through a `Transport`; the real one is the bridge object the shell injects before page scripts run
// (`window.__KIVO__`), tests install a fake with `setTransport`.
//
// The injected bridge:
//   label                      the label of the window the page runs in
//   invoke(cmd, args)          a Promise of the command's JSON result; rejects with the error text
//   new Channel(onmessage)     a channel; as an argument it travels as {"__channel__": id}, its messages
//                              reach `onmessage` in order before the reply of the call it was passed to
//   listen(event, handler)     a Promise of an unlisten function; `handler` gets {event, id, payload}

export type Json = null | boolean | number | string | Json[] | { [key: string]: Json };
export type JsonObject = { [key: string]: Json };

export const CHANNEL_KEY = "__channel__";

export interface TransportChannel {
  readonly id: number;
  close(): void;
  toJSON(): unknown;
}

export interface TransportEvent {
  event: string;
  payload: unknown;
}

export interface Transport {
  // The label of the window the page runs in.
  windowLabel(): string;
  // Sends one command with its named arguments (JSON values and channels of this transport); resolves
  // with the reply or rejects with the error text.
  invoke(cmd: string, args: Record<string, unknown>): Promise<unknown>;
  // A new channel whose messages reach `onmessage` in order.
  channel(onmessage: (message: unknown) => void): TransportChannel;
  // Subscribes to a native event; resolves with the function that ends the subscription.
  listen(event: string, handler: (event: TransportEvent) => void): Promise<() => unknown>;
}

export interface KivoBridge {
  readonly label: string;
  invoke(cmd: string, args?: Record<string, unknown>): Promise<unknown>;
  listen(event: string, handler: (event: TransportEvent) => void): Promise<() => unknown>;
  Channel: new (onmessage: (message: unknown) => void) => TransportChannel;
}

declare global {
  interface Window {
    __KIVO__?: KivoBridge;
  }
}

export const NO_BRIDGE = "the native bridge is not available";

// The transport over the shell's injected bridge. Without a bridge (a page opened outside the app) the
// label is "main" and every call rejects.
export class BridgeTransport implements Transport {
  private readonly bridge: KivoBridge | undefined;
  private nextLocalChannel = 1;

  constructor(bridge: KivoBridge | undefined) {
    this.bridge = bridge;
  }

  windowLabel(): string {
    return this.bridge?.label ?? "main";
  }

  invoke(cmd: string, args: Record<string, unknown>): Promise<unknown> {
    if (!this.bridge) return Promise.reject(NO_BRIDGE);
    return this.bridge.invoke(cmd, args);
  }

  channel(onmessage: (message: unknown) => void): TransportChannel {
    if (this.bridge) return new this.bridge.Channel(onmessage);
    const id = this.nextLocalChannel++;
    return { id, close: () => {}, toJSON: () => ({ [CHANNEL_KEY]: id }) };
  }

  listen(event: string, handler: (event: TransportEvent) => void): Promise<() => unknown> {
    if (!this.bridge) return Promise.reject(NO_BRIDGE);
    return this.bridge.listen(event, handler);
  }
}

let current: Transport | undefined;

export function getTransport(): Transport {
  current ??= new BridgeTransport(typeof window === "undefined" ? undefined : window.__KIVO__);
  return current;
}

// Tests swap the transport here; undefined goes back to the shell's bridge.
export function setTransport(transport: Transport | undefined): void {
  current = transport;
}
