// The Agent tab's send path: a text goes to the selected run, or starts a new run.

export interface SendTargets {
  send: (runId: string, message: string) => Promise<void>;
  spawn: (prompt: string) => Promise<void>;
}

// Sends `text` to the selected run unless a new chat is asked for or nothing is selected; when that send
// is refused for any reason (the chat is gone, the run limit...), the text starts a new run instead and
// the refusal is not shown. Resolves with the last call's error text, or null when it went through.
export async function sendOrSpawn(
  text: string,
  newChat: boolean,
  selectedId: string | null,
  { send, spawn }: SendTargets,
): Promise<string | null> {
  if (!newChat && selectedId !== null) {
    try {
      await send(selectedId, text);
      return null;
    } catch {
      // started as a new run below
    }
  }
  try {
    await spawn(text);
    return null;
  } catch (err) {
    return typeof err === "string" ? err : String((err as Error)?.message ?? err);
  }
}
