// The connection to kivo's bridge: a WebSocket client on 127.0.0.1 that pairs by a mutual proof of the
// token (pairing_proof.ts), answers each command with one result, pings, and comes back with a growing
// (capped) delay whenever kivo goes away.
//
// Whatever listens on the port must prove that it holds the token before this side proves it in turn, and
// nothing is answered before kivo's welcome that follows. A listener that cannot prove it (another
// program, or kivo with another token), a refusal, and anything else out of turn show the KEY state and
// are tried again later with the same growing delay: the real kivo may take the port back.
import { messageOf } from "../shared/errors";
import type { PairingSettings, PairingStatus } from "../shared/settings";
import { EXTENSION_LABEL, isHex64, newNonce, PROGRAM_LABEL, proofOf, sameText } from "./pairing_proof";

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
  /** Random numbers and HMAC; the browser's own by default. */
  crypto?: Crypto;
}

const OPEN = 1;

/**
 * Where the pairing of the current socket stands: opening, hello sent, checking kivo's proof, own proof
 * sent, paired.
 */
type Phase = "opening" | "hello" | "checking" | "proved" | "paired";

export class BridgeClient {
  private readonly timing: Timing;
  private settings: PairingSettings | null = null;
  private readonly crypto: Crypto;
  private socket: BridgeSocket | null = null;
  private phase: Phase = "opening";
  /** This side's nonce for the exchange on the current socket. */
  private nonce = "";
  private backoff: number;
  private retryTimer: ReturnType<typeof setTimeout> | null = null;
  private openTimer: ReturnType<typeof setTimeout> | null = null;
  private welcomeTimer: ReturnType<typeof setTimeout> | null = null;
  private pingTimer: ReturnType<typeof setInterval> | null = null;
  private pongTimer: ReturnType<typeof setTimeout> | null = null;
  private current: PairingStatus = { state: "unconfigured", port: null };

  constructor(private readonly options: BridgeOptions) {
    this.timing = { ...DEFAULT_TIMING, ...options.timing };
    this.crypto = options.crypto ?? globalThis.crypto;
    this.backoff = this.timing.backoffStartMs;
  }

  get status(): PairingStatus {
    return this.current;
  }

  /**
   * Takes the pairing settings. New ones drop the connection and pair again at once; the same ones while
   * connected or connecting change nothing, and while waiting to try again they try at once.
   */
  configure(settings: PairingSettings | null): void {
    const same =
      settings !== null && this.settings !== null && settings.port === this.settings.port && settings.token === this.settings.token;
    if (same && (this.socket !== null || this.retryTimer !== null)) {
      if (this.retryTimer !== null) {
        this.clearRetry();
        this.connect();
      }
      return;
    }
    this.settings = settings;
    this.backoff = this.timing.backoffStartMs;
    this.drop();
    this.clearRetry();
    if (!settings) {
      this.report({ state: "unconfigured", port: null });
      return;
    }
    this.connect();
  }

  /** A periodic nudge: connects now when neither connected nor connecting. */
  wake(): void {
    if (!this.settings || this.socket) return;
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
    this.phase = "opening";
    // After a refusal the KEY state stays up while the next attempt runs.
    if (this.current.state !== "wrong_token") this.report({ state: "connecting", port: settings.port });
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
      try {
        this.nonce = newNonce(this.crypto);
      } catch {
        this.lost(socket);
        return;
      }
      this.phase = "hello";
      this.send(socket, { type: "hello", nonce: this.nonce });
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
    const paired = this.phase === "paired";
    switch (message.type) {
      case "challenge":
        if (this.phase !== "hello") return this.refused(socket);
        this.phase = "checking";
        void this.prove(socket, message);
        return;
      case "welcome":
        if (paired) return;
        // A welcome before this side has proved anything comes from something that does not hold the token.
        if (this.phase !== "proved") return this.refused(socket);
        this.phase = "paired";
        this.clearTimer("welcomeTimer");
        this.backoff = this.timing.backoffStartMs;
        this.pingTimer = setInterval(() => this.ping(socket), this.timing.pingIntervalMs);
        this.report({ state: "paired", port: this.settings?.port ?? null });
        return;
      case "error":
        if (!paired) this.refused(socket);
        return;
      case "pong":
        if (paired) this.clearTimer("pongTimer");
        return;
      case "command":
        if (!paired) return this.refused(socket);
        if (typeof message.id === "string") void this.answer(socket, message as unknown as CommandFrame);
        return;
    }
  }

  /** Checks the proof of the challenge; only when it holds, sends this side's proof. */
  private async prove(socket: BridgeSocket, challenge: Record<string, unknown>): Promise<void> {
    const settings = this.settings;
    const programNonce = challenge.nonce;
    const given = challenge.proof;
    if (!settings || !isHex64(programNonce) || programNonce === this.nonce || !isHex64(given)) return this.refused(socket);
    const nonce = this.nonce;
    let expected: string;
    let own: string;
    try {
      expected = await proofOf(this.crypto, settings.token, PROGRAM_LABEL, nonce, programNonce);
      own = await proofOf(this.crypto, settings.token, EXTENSION_LABEL, nonce, programNonce);
    } catch {
      return this.refused(socket);
    }
    if (socket !== this.socket || this.phase !== "checking") return;
    if (!sameText(expected, given)) return this.refused(socket);
    this.phase = "proved";
    this.send(socket, { type: "proof", proof: own });
  }

  /**
   * The listener did not prove the token, refused this side's proof, or spoke out of turn: the connection
   * is dropped, the KEY state shown, and a later attempt made with the same growing delay.
   */
  private refused(socket: BridgeSocket): void {
    if (socket !== this.socket) return;
    this.drop();
    this.retryLater("wrong_token");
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

  /** The connection failed or ended: try again later. */
  private lost(socket: BridgeSocket): void {
    if (socket !== this.socket) return;
    this.drop();
    if (!this.settings) return;
    this.retryLater();
  }

  private retryLater(state: "unreachable" | "wrong_token" = "unreachable"): void {
    const delay = this.backoff;
    this.backoff = Math.min(this.backoff * 2, this.timing.backoffMaxMs);
    this.report({ state, port: this.settings?.port ?? null, retry_in_ms: delay });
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
    this.phase = "opening";
    this.nonce = "";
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
