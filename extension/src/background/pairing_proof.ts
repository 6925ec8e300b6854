// The pairing proof. Neither side ever sends the pairing token: each proves that it holds it with an
// HMAC-SHA256, keyed by the token, over both sides' fresh nonces and a label naming the side that proves.
//
//   extension -> kivo  {"type":"hello","nonce":Ne}
//   kivo -> extension  {"type":"challenge","nonce":Nk,"proof":HMAC(token, PROGRAM_LABEL \n Ne \n Nk)}
//   extension -> kivo  {"type":"proof","proof":HMAC(token, EXTENSION_LABEL \n Ne \n Nk)}   only when kivo's
//                                                                                      proof was right
//   kivo -> extension  {"type":"welcome",...} or {"type":"error","message":"invalid pairing token"}
//
// Nonces are 32 random bytes and proofs 32 bytes of HMAC, both as 64 lowercase hex digits.

export const PROGRAM_LABEL = "kivo bridge pairing: program";
export const EXTENSION_LABEL = "kivo bridge pairing: extension";

const NONCE_BYTES = 32;

function hex(bytes: Uint8Array): string {
  return Array.from(bytes, (byte) => byte.toString(16).padStart(2, "0")).join("");
}

/** 32 fresh random bytes as 64 lowercase hex digits. */
export function newNonce(crypto: Crypto): string {
  return hex(crypto.getRandomValues(new Uint8Array(NONCE_BYTES)));
}

/** A nonce or a proof as both sides write it: exactly 64 lowercase hex digits. */
export function isHex64(value: unknown): value is string {
  return typeof value === "string" && /^[0-9a-f]{64}$/.test(value);
}

/** The proof of the side named by `label` for the exchange of the two nonces. */
export async function proofOf(
  crypto: Crypto,
  token: string,
  label: string,
  extensionNonce: string,
  programNonce: string,
): Promise<string> {
  const encoder = new TextEncoder();
  const key = await crypto.subtle.importKey("raw", encoder.encode(token), { name: "HMAC", hash: "SHA-256" }, false, ["sign"]);
  const mac = await crypto.subtle.sign("HMAC", key, encoder.encode(`${label}\n${extensionNonce}\n${programNonce}`));
  return hex(new Uint8Array(mac));
}

/** Compares two texts of the same length over every character, so the time says nothing of where they differ. */
export function sameText(a: string, b: string): boolean {
  if (a.length !== b.length) return false;
  let difference = 0;
  for (let i = 0; i < a.length; i++) difference |= a.charCodeAt(i) ^ b.charCodeAt(i);
  return difference === 0;
}
