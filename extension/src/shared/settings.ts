// The pairing settings the user copies from kivo's Settings → Browser: the port of kivo's bridge on this
// machine and the pairing token. Kept in the extension's local storage.

export const DEFAULT_PORT = 8765;

export interface PairingSettings {
  port: number;
  token: string;
}

/** Checks what the user entered; returns the settings or the message to show next to the form. */
export function validateSettings(port: string, token: string): PairingSettings | string {
  const text = port.trim();
  const number = Number(text);
  if (!/^\d+$/.test(text) || !Number.isInteger(number) || number < 1 || number > 65535)
    return "The port must be a whole number from 1 to 65535.";
  const cleaned = token.trim();
  if (cleaned === "") return "Paste the token shown in kivo's Settings → Browser.";
  return { port: number, token: cleaned };
}

/** The stored settings, or null while the extension has not been set up. */
export function settingsFrom(stored: Record<string, unknown>): PairingSettings | null {
  const port = stored.port;
  const token = stored.token;
  if (typeof token !== "string" || token === "") return null;
  const number = typeof port === "number" ? port : DEFAULT_PORT;
  if (!Number.isInteger(number) || number < 1 || number > 65535) return null;
  return { port: number, token };
}

export type PairingState = "unconfigured" | "connecting" | "paired" | "unreachable" | "wrong_token";

export interface PairingStatus {
  state: PairingState;
  port: number | null;
  /** Milliseconds until the next attempt, while kivo cannot be reached. */
  retry_in_ms?: number;
}

/** The sentence the toolbar button's tooltip and the options page show for a status. */
export function describeStatus(status: PairingStatus): string {
  switch (status.state) {
    case "paired":
      return `Paired with kivo (port ${status.port}).`;
    case "connecting":
      return `Connecting to kivo on port ${status.port}…`;
    case "unreachable":
      return `Not paired: kivo does not answer on port ${status.port}. Is kivo running with browser control on? The extension keeps trying.`;
    case "wrong_token":
      return `Not paired: wrong token. What answers on port ${status.port} did not prove that it holds this token (kivo has another token, or it is not kivo). Copy the token again from kivo's Settings → Browser and save. The extension keeps trying.`;
    case "unconfigured":
      return "Not paired: enter the port and token from kivo's Settings → Browser.";
  }
}
