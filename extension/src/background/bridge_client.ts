// The connection to kivo's bridge: a WebSocket client on 127.0.0.1 that pairs with the token, answers
// each command with one result, pings, and comes back with a growing (capped) delay whenever kivo goes
// away. A refused token stops the attempts until the settings change.
import { messageOf } from "../shared/errors";
import type { PairingSettings, PairingStatus } from "../shared/settings";

export interface BridgeSocket {
  readonly readyState: number;
  send(data: string): void;
  close(): void;
  onopen: ((event: Event) => void) | null;
  onmessage: ((event: MessageEvent) => void) | null;
  onclose: ((event: CloseEvent) => void) | null;
  onerror: ((event: Event) => void) | null;
}

export interface CommandFrame {
  type: "command";
  id: string;
  action?: unknown;
  params?: unknown;
}

export interface ResultFrame {
  type: "result";
  id: string;
  ok: boolean;
  data?: unknown;
  error?: string;
}

export interface Timing {
  backoffStartMs: number;
  backoffMaxMs: number;
  openTimeoutMs: number;
  welcomeTimeoutMs: number;
  pingIntervalMs: number;
  pongTimeoutMs: number;
}

export const DEFAULT_TIMING: Timing = {
  backoffStartMs: 500,
  backoffMaxMs: 10_000,
  openTimeoutMs: 5_000,
  welcomeTimeoutMs: 10_000,
  pingIntervalMs: 20_000,
  pongTimeoutMs: 10_000,
};

export interface BridgeOptions {
  connect: (url: string) => BridgeSocket;
  onCommand: (frame: CommandFrame) => Promise<ResultFrame>;
  onStatus: (status: PairingStatus) => void;
  timing?: Partial<Timing>;
}

const OPEN = 1;

export class BridgeClient {
  private readonly timing: Timing;
  private settings: PairingSettings | null = null;
  private socket: BridgeSocket | null = null;
  private paired = false;
  private refused = false;
  private backoff: number;
  private retryTimer: ReturnType<typeof setTimeout> | null = null;
  private openTimer: ReturnType<typeof setTimeout> | null = null;
  private welcomeTimer: ReturnType<typeof setTimeout> | null = null;
  private pingTimer: ReturnType<typeof setInterval> | null = null;
  private pongTimer: ReturnType<typeof setTimeout> | null = null;
  private current: PairingStatus = { state: "unconfigured", port: null };

  constructor(private readonly options: BridgeOptions) {
    this.timing = { ...DEFAULT_TIMING, ...options.timing };
    this.backoff = this.timing.backoffStartMs;
  }

  get status(): PairingStatus {
    return this.current;
  }

  /**
   * Takes the pairing settings. New ones (or the same ones after kivo refused the token) drop the
   * connection and pair again at once; the same ones while connected or connecting change nothing.
   */
  configure(settings: PairingSettings | null): void {
    const same =
      settings !== null && this.settings !== null && settings.port === this.settings.port && settings.token === this.settings.token;
    if (same && !this.refused && (this.socket !== null || this.retryTimer !== null)) {
      if (this.retryTimer !== null) {
        this.clearRetry();
        this.connect();
      }
      return;
    }
    this.settings = settings;
    this.refused = false;
    this.backoff = this.timing.backoffStartMs;
    this.drop();
    this.clearRetry();
    if (!settings) {
      this.report({ state: "unconfigured", port: null });
      return;
    }
    this.connect();
  }

  /** A periodic nudge: connects now when neither connected, connecting nor refused. */
  wake(): void {
    if (!this.settings || this.refused || this.socket) return;
    this.clearRetry();
    this.connect();
  }

  private report(status: PairingStatus): void {
    this.current = status;
    try {
      this.options.onStatus(status);
    } catch {
      // showing the state must never stop the connection
    }
  }

  private connect(): void {
    const settings = this.settings;
    if (!settings) return;
    this.paired = false;
    this.report({ state: "connecting", port: settings.port });
    let socket: BridgeSocket;
    try {
      socket = this.options.connect(`ws://127.0.0.1:${settings.port}`);
    } catch {
      this.retryLater();
      return;
    }
    this.socket = socket;
    this.openTimer = setTimeout(() => this.lost(socket), this.timing.openTimeoutMs);
    socket.onopen = () => {
      if (socket !== this.socket) return;
      this.clearTimer("openTimer");
      this.send(socket, { type: "hello", token: settings.token });
      this.welcomeTimer = setTimeout(() => this.lost(socket), this.timing.welcomeTimeoutMs);
    };
    socket.onmessage = (event) => {
      if (socket === this.socket) this.receive(socket, event.data);
    };
    socket.onclose = () => this.lost(socket);
    socket.onerror = () => this.lost(socket);
  }

  private receive(socket: BridgeSocket, data: unknown): void {
    let frame: unknown;
    try {
      frame = JSON.parse(typeof data === "string" ? data : "");
    } catch {
      return;
    }
    if (!frame || typeof frame !== "object" || Array.isArray(frame)) return;
    const message = frame as Record<string, unknown>;
    switch (message.type) {
      case "welcome":
        if (this.paired) return;
        this.paired = true;
        this.clearTimer("welcomeTimer");
        this.backoff = this.timing.backoffStartMs;
        this.pingTimer = setInterval(() => this.ping(socket), this.timing.pingIntervalMs);
        this.report({ state: "paired", port: this.settings?.port ?? null });
        return;
      case "error":
        if (this.paired) return;
        this.refused = true;
        this.drop();
        this.report({ state: "wrong_token", port: this.settings?.port ?? null });
        return;
      case "pong":
        this.clearTimer("pongTimer");
        return;
      case "command":
        if (this.paired && typeof message.id === "string") void this.answer(socket, message as unknown as CommandFrame);
        return;
    }
  }

  private async answer(socket: BridgeSocket, frame: CommandFrame): Promise<void> {
    let result: ResultFrame;
    try {
      result = await this.options.onCommand(frame);
    } catch (error) {
      result = { type: "result", id: frame.id, ok: false, error: messageOf(error) };
    }
    // A connection that ended meanwhile has already failed the command on kivo's side.
    if (socket !== this.socket || socket.readyState !== OPEN) return;
    let text: string;
    try {
      text = JSON.stringify(result);
    } catch (error) {
      text = JSON.stringify({ type: "result", id: frame.id, ok: false, error: `could not encode the result: ${messageOf(error)}` });
    }
    try {
      socket.send(text);
    } catch {
      this.lost(socket);
    }
  }

  private ping(socket: BridgeSocket): void {
    if (socket !== this.socket || this.pongTimer) return;
    this.send(socket, { type: "ping" });
    this.pongTimer = setTimeout(() => this.lost(socket), this.timing.pongTimeoutMs);
  }

  private send(socket: BridgeSocket, frame: object): void {
    try {
      socket.send(JSON.stringify(frame));
    } catch {
      this.lost(socket);
    }
  }

  /** The connection failed or ended: try again later, unless the token was refused. */
  private lost(socket: BridgeSocket): void {
    if (socket !== this.socket) return;
    this.drop();
    if (this.refused || !this.settings) return;
    this.retryLater();
  }

  private retryLater(): void {
    const delay = this.backoff;
    this.backoff = Math.min(this.backoff * 2, this.timing.backoffMaxMs);
    this.report({ state: "unreachable", port: this.settings?.port ?? null, retry_in_ms: delay });
    this.clearRetry();
    this.retryTimer = setTimeout(() => {
      this.retryTimer = null;
      this.connect();
    }, delay);
  }

  /** Forgets the current socket and its timers, closing it. */
  private drop(): void {
    const socket = this.socket;
    this.socket = null;
    this.paired = false;
    this.clearTimer("openTimer");
    this.clearTimer("welcomeTimer");
    this.clearTimer("pongTimer");
    if (this.pingTimer) clearInterval(this.pingTimer);
    this.pingTimer = null;
    if (socket) {
      socket.onopen = socket.onmessage = socket.onclose = socket.onerror = null;
      try {
        socket.close();
      } catch {
        // already closed
      }
    }
  }

  private clearRetry(): void {
    if (this.retryTimer) clearTimeout(this.retryTimer);
    this.retryTimer = null;
  }

  private clearTimer(name: "openTimer" | "welcomeTimer" | "pongTimer"): void {
    const timer = this[name];
    if (timer) clearTimeout(timer);
    this[name] = null;
  }
}
