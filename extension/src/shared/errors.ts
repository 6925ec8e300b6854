// Failures that reach kivo as the plain "error" text of a result.

/** An action that cannot be carried out, with the message kivo shows its model. */
export class ActionError extends Error {
  constructor(message: string) {
    super(message);
    this.name = "ActionError";
  }
}

/** The message of anything thrown, never empty. */
export function messageOf(error: unknown): string {
  if (error instanceof Error) return error.message || error.name || "unknown error";
  if (typeof error === "string" && error !== "") return error;
  try {
    const text = JSON.stringify(error);
    if (text && text !== "{}") return text;
  } catch {
    // fall through
  }
  return "unknown error";
}
