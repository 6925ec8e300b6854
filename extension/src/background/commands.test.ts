import { describe, expect, it } from "vitest";
import { ActionError } from "../shared/errors";
import { requireText } from "../shared/params";
import { runCommand, type ActionTable } from "./commands";

const actions: ActionTable = {
  echo: async (params) => ({ got: params }),
  nothing: async () => undefined,
  needs_url: async (params) => ({ url: requireText(params, "url", "needs_url") }),
  refuses: async () => {
    throw new ActionError("no tab with id 5: it may have been closed");
  },
  throws_text: async () => {
    throw "plain text";
  },
  throws_object: async () => {
    throw { code: 7 };
  },
  throws_now: (() => {
    throw new TypeError("x is not a function");
  }) as unknown as ActionTable[string],
  hangs: () => new Promise(() => undefined),
};

const command = (action: unknown, params?: unknown) => ({ type: "command" as const, id: "id-1", action, params });

describe("a command", () => {
  const cases: [string, ReturnType<typeof command>, object][] = [
    ["succeeds with its data", command("echo", { a: 1 }), { ok: true, data: { got: { a: 1 } } }],
    ["without params gets empty params", command("echo"), { ok: true, data: { got: {} } }],
    ["with no data answers null", command("nothing", {}), { ok: true, data: null }],
    ["with an unknown action", command("fly", {}), { ok: false, error: 'unknown action "fly"' }],
    ["named like an object's own property", command("constructor", {}), { ok: false, error: 'unknown action "constructor"' }],
    ["without an action", command(undefined, {}), { ok: false, error: "the command names no action" }],
    ["with an action that is not a text", command(3, {}), { ok: false, error: "the command names no action" }],
    ["with params that are not an object", command("echo", [1]), { ok: false, error: "the params of echo must be an object" }],
    ["missing a parameter", command("needs_url", {}), { ok: false, error: 'needs_url needs "url"' }],
    ["with a parameter of the wrong type", command("needs_url", { url: 5 }), { ok: false, error: '"url" must be a text' }],
    ["refused by its action", command("refuses"), { ok: false, error: "no tab with id 5: it may have been closed" }],
    ["whose action throws a text", command("throws_text"), { ok: false, error: "plain text" }],
    ["whose action throws an object", command("throws_object"), { ok: false, error: '{"code":7}' }],
    ["whose action throws before it awaits", command("throws_now"), { ok: false, error: "x is not a function" }],
  ];
  it.each(cases)("%s", async (_what, frame, expected) => {
    expect(await runCommand(frame, actions)).toEqual({ type: "result", id: "id-1", ...expected });
  });

  it("that takes too long is answered with an error before kivo's own time-out", async () => {
    expect(await runCommand(command("hangs"), actions, 50)).toEqual({
      type: "result",
      id: "id-1",
      ok: false,
      error: "hangs did not finish within 0 s",
    });
  });
});
