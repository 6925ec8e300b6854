// The command client's core: invoking a command, channels, event subscription and the window label.
// No retry, time-out or error mapping: a rejection carries the native error text unchanged.
import { getTransport, type TransportChannel } from "./transport";

// Named arguments: JSON values and channels.
export type InvokeArgs = Record<string, unknown>;

// Invokes a command by name with its named arguments. Resolves with the command's JSON result, or
// rejects with its error text.
export function invoke<T>(cmd: string, args: InvokeArgs = {}): Promise<T> {
  return getTransport().invoke(cmd, args) as Promise<T>;
}

// A new channel of the shell: native code streams messages through it to `onmessage`, in order.
// Passed as a command argument, it travels as {"__channel__": id}.
export function createChannel<T>(onmessage: (message: T) => void): TransportChannel {
  return getTransport().channel((message) => onmessage(message as T));
}

// Invokes a command that streams messages through a channel passed as the argument `key`. The channel is
// made for this call alone; its messages arrive before the reply, so it is closed once the call settles.
export async function invokeWithChannel<T, M>(
  cmd: string,
  args: InvokeArgs,
  key: string,
  onMessage: (message: M) => void,
): Promise<T> {
  const channel = createChannel<M>(onMessage);
  try {
    return await invoke<T>(cmd, { ...args, [key]: channel });
  } finally {
    channel.close();
  }
}

// The label of the window the page runs in: "main", "popover" or "orb".
export function windowLabel(): string {
  return getTransport().windowLabel();
}

export interface KivoEvent<T> {
  event: string;
  payload: T;
}

export type UnlistenFn = () => Promise<void>;

// Subscribes to a native event by name, whichever window it was sent to. Events sent before the
// subscription is registered are lost. Resolves with the function that ends the subscription.
export async function listen<T>(event: string, handler: (event: KivoEvent<T>) => void): Promise<UnlistenFn> {
  const stop = await getTransport().listen(event, (e) => handler({ event: e.event, payload: e.payload as T }));
  let done = false;
  return async () => {
    if (done) return;
    done = true;
    await stop();
  };
}
