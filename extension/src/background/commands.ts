// Answers one command frame with exactly one result frame: the action's data, or its error as plain text.
// Nothing a command carries can make this throw.
import { ActionError, messageOf } from "../shared/errors";
import type { Params } from "../shared/params";
import type { CommandFrame, ResultFrame } from "./bridge_client";

export type ActionTable = Record<string, (params: Params) => Promise<unknown>>;

/** kivo gives up on a command after 30 s: the extension answers before that. */
export const COMMAND_DEADLINE_MS = 25_000;

export async function runCommand(
  frame: CommandFrame,
  actions: ActionTable,
  deadlineMs = COMMAND_DEADLINE_MS,
): Promise<ResultFrame> {
  const id = frame.id;
  const fail = (error: string): ResultFrame => ({ type: "result", id, ok: false, error });
  const action = frame.action;
  if (typeof action !== "string" || action === "") return fail("the command names no action");
  const handler = Object.prototype.hasOwnProperty.call(actions, action) ? actions[action] : undefined;
  if (!handler) return fail(`unknown action "${action}"`);
  const raw = frame.params;
  if (raw !== undefined && raw !== null && (typeof raw !== "object" || Array.isArray(raw)))
    return fail(`the params of ${action} must be an object`);
  const params = (raw ?? {}) as Params;

  let timer: ReturnType<typeof setTimeout> | undefined;
  const deadline = new Promise<never>((_, reject) => {
    timer = setTimeout(
      () => reject(new ActionError(`${action} did not finish within ${Math.round(deadlineMs / 1000)} s`)),
      deadlineMs,
    );
  });
  try {
    const data = await Promise.race([Promise.resolve().then(() => handler(params)), deadline]);
    return { type: "result", id, ok: true, data: data === undefined ? null : data };
  } catch (error) {
    return fail(messageOf(error));
  } finally {
    clearTimeout(timer);
  }
}
