import { describe, expect, it } from "vitest";
import { describeStatus, settingsFrom, validateSettings, type PairingState } from "./settings";

describe("the pairing settings", () => {
  const entered: [string, string, string, ReturnType<typeof validateSettings>][] = [
    ["a port and a pasted token with spaces around", " 8765 ", "  abc-123\n", { port: 8765, token: "abc-123" }],
    ["the highest port", "65535", "t", { port: 65535, token: "t" }],
    ["port 0", "0", "t", "The port must be a whole number from 1 to 65535."],
    ["a port too large", "65536", "t", "The port must be a whole number from 1 to 65535."],
    ["a port with a fraction", "80.5", "t", "The port must be a whole number from 1 to 65535."],
    ["a port that is a word", "http", "t", "The port must be a whole number from 1 to 65535."],
    ["no token", "8765", "   ", "Paste the token shown in kivo's Settings → Browser."],
  ];
  it.each(entered)("checks %s", (_what, port, token, expected) => {
    expect(validateSettings(port, token)).toEqual(expected);
  });

  it("reads stored settings, defaulting the port", () => {
    expect(settingsFrom({ port: 9000, token: "x" })).toEqual({ port: 9000, token: "x" });
    expect(settingsFrom({ token: "x" })).toEqual({ port: 8765, token: "x" });
    expect(settingsFrom({ port: 9000 })).toBeNull();
    expect(settingsFrom({ port: 70000, token: "x" })).toBeNull();
  });

  it("describes every state, naming what to do", () => {
    const texts = (["unconfigured", "connecting", "paired", "unreachable", "wrong_token"] as PairingState[]).map((state) =>
      describeStatus({ state, port: 8765 }),
    );
    expect(texts[0]).toMatch(/^Not paired: enter the port and token/);
    expect(texts[1]).toBe("Connecting to kivo on port 8765…");
    expect(texts[2]).toBe("Paired with kivo (port 8765).");
    expect(texts[3]).toMatch(/^Not paired: kivo does not answer on port 8765/);
    expect(texts[4]).toMatch(/^Not paired: wrong token\. What answers on port 8765 did not prove/);
  });
});
