// Readers of a command's parameters. Each one names the parameter and the action in its error, so kivo's
// model can see what to fix.
import { ActionError } from "./errors";

export type Params = Record<string, unknown>;

function present(params: Params, name: string): boolean {
  return params[name] !== undefined && params[name] !== null;
}

export function requireText(params: Params, name: string, action: string): string {
  if (!present(params, name)) throw new ActionError(`${action} needs "${name}"`);
  const value = params[name];
  if (typeof value !== "string") throw new ActionError(`"${name}" must be a text`);
  if (value.trim() === "") throw new ActionError(`"${name}" must not be empty`);
  return value;
}

export function optionalText(params: Params, name: string): string | undefined {
  if (!present(params, name)) return undefined;
  const value = params[name];
  if (typeof value !== "string") throw new ActionError(`"${name}" must be a text`);
  return value;
}

export function optionalBool(params: Params, name: string): boolean | undefined {
  if (!present(params, name)) return undefined;
  const value = params[name];
  if (typeof value === "boolean") return value;
  if (value === "true") return true;
  if (value === "false") return false;
  throw new ActionError(`"${name}" must be true or false`);
}

export function requireBool(params: Params, name: string, action: string): boolean {
  const value = optionalBool(params, name);
  if (value === undefined) throw new ActionError(`${action} needs "${name}" (true or false)`);
  return value;
}

/** A whole number at least `min`; a numeric text such as "40" is taken as well. */
export function optionalInt(params: Params, name: string, min = 0): number | undefined {
  if (!present(params, name)) return undefined;
  let value = params[name];
  if (typeof value === "string" && /^\s*-?\d+\s*$/.test(value)) value = Number(value);
  if (typeof value !== "number" || !Number.isFinite(value) || !Number.isInteger(value) || value < min)
    throw new ActionError(`"${name}" must be a whole number of at least ${min}`);
  return value;
}

export function requireInt(params: Params, name: string, action: string, min = 0): number {
  const value = optionalInt(params, name, min);
  if (value === undefined) throw new ActionError(`${action} needs "${name}"`);
  return value;
}

/** A list of texts; a single text counts as a list of one. */
export function optionalTextList(params: Params, name: string): string[] | undefined {
  if (!present(params, name)) return undefined;
  const value = params[name];
  if (typeof value === "string") return [value];
  if (!Array.isArray(value) || value.some((item) => typeof item !== "string"))
    throw new ActionError(`"${name}" must be a list of texts`);
  return value as string[];
}

export function requireTextList(params: Params, name: string, action: string): string[] {
  const value = optionalTextList(params, name);
  if (value === undefined || value.length === 0) throw new ActionError(`${action} needs "${name}" (a list)`);
  return value;
}

/** The tab id a command names, when it names one. */
export function optionalTabId(params: Params, name = "tab_id"): number | undefined {
  return optionalInt(params, name, 0);
}
