// The main window's memory of agent runs: records built from "agent:event" and from the signed-in
// account's stored chats, the selection, and the operations on runs (start, send, confirm, stop, delete
// with undo). Lives as long as the main view; views read it through useRunsStore.
import {
  agentCancel,
  agentConfirm,
  agentSend,
  deleteConversation,
  listConversations,
  loadConversation,
  spawnAgent,
} from "../../../ipc/commands";
import type { AgentEventPayload } from "../../../ipc/types";
import { ERROR_DURATION_MS, toaster } from "../../../components/toast/toaster";
import { emptyRunsState, runsReducer, type RunsAction, type RunsState } from "./runsState";

// A deleted chat can be brought back this long before it is deleted for good.
export const DELETE_UNDO_MS = 5000;

export const TRANSCRIPT_NOT_A_LIST = "the stored conversation has no transcript";

interface PendingDeletion {
  timer: ReturnType<typeof setTimeout>;
  toastId: string;
}

const chatTitle = (title: string | undefined): string => title || "Chat";

// Shown when another account signs in while a chat of the previous one waits for its undo delay.
export const keptAfterAccountChange = (title: string | undefined): string =>
  `Kept "${chatTitle(title)}": the account changed before it was deleted`;

const errorText = (err: unknown): string => (typeof err === "string" ? err : String((err as Error)?.message ?? err));

export class RunsStore {
  private state: RunsState = emptyRunsState;
  private readonly listeners = new Set<() => void>();
  private readonly loadingIds = new Set<string>();
  private readonly pendingDeletions = new Map<string, PendingDeletion>();
  // Runs and chats of an account that signed out and was followed by another, by run id with the
  // account they belong to: their late events are ignored until that account signs in again.
  private readonly otherAccountRuns = new Map<string, string>();
  // The account whose chats the store holds, and the one signed in now (null while signed out).
  private historyAccount: string | null = null;
  private account: string | null = null;
  // Bumped whenever replies of earlier requests must be dropped: sign-out, another account, detach.
  private generation = 0;
  private attached = true;

  // --- reading, for React

  getSnapshot = (): RunsState => this.state;

  subscribe = (listener: () => void): (() => void) => {
    this.listeners.add(listener);
    return () => this.listeners.delete(listener);
  };

  private dispatch(action: RunsAction): void {
    const next = runsReducer(this.state, action);
    if (next === this.state) return;
    this.state = next;
    for (const listener of [...this.listeners]) listener();
  }

  // --- life cycle

  // The main view mounted (again).
  attach(): void {
    this.attached = true;
  }

  // The main view unmounts: pending deletions are undone (those chats are not deleted) and replies still
  // on their way are dropped.
  detach(): void {
    this.attached = false;
    this.generation++;
    for (const id of [...this.pendingDeletions.keys()]) this.undo(id);
    this.loadingIds.clear();
  }

  // The signed-in account, by a key that tells accounts apart (null: signed out). Each time an account
  // signs in the stored chats are listed. Signing out clears nothing, but when a different account
  // signs in, the previous account's chats and loaded transcripts are dropped first; they are listed
  // again when that account comes back.
  setAccount(key: string | null): void {
    if (key === this.account) return;
    this.account = key;
    // Transcript loads under way are dropped with their replies, so each chat can be opened again.
    this.generation++;
    this.loadingIds.clear();
    if (key === null) return;
    if (this.historyAccount !== null && this.historyAccount !== key) this.clear(this.historyAccount);
    for (const [id, owner] of this.otherAccountRuns) if (owner === key) this.otherAccountRuns.delete(id);
    this.historyAccount = key;
    this.loadHistory();
  }

  // Drops the chats and runs of `owner`. A deletion still waiting for its undo delay cannot be sent any
  // more (the tokens are another account's now): it is called off, and the user is told.
  private clear(owner: string): void {
    for (const id of this.state.records.keys()) this.otherAccountRuns.set(id, owner);
    for (const id of [...this.pendingDeletions.keys()]) {
      this.cancelDeletion(id);
      toaster.warning(keptAfterAccountChange(this.state.records.get(id)?.title), {
        variant: "notification",
        duration: ERROR_DURATION_MS,
      });
    }
    this.dispatch({ type: "clear" });
  }

  private loadHistory(): void {
    const generation = this.generation;
    listConversations().then(
      (summaries) => {
        if (generation !== this.generation || !Array.isArray(summaries)) return;
        this.dispatch({ type: "history", summaries: summaries.filter((s) => !this.otherAccountRuns.has(s.id)) });
      },
      () => {},
    );
  }

  // --- native events

  onAgentEvent(payload: AgentEventPayload): void {
    if (!payload || typeof payload.run_id !== "string" || !payload.event) return;
    if (this.otherAccountRuns.has(payload.run_id)) return;
    this.dispatch({ type: "event", runId: payload.run_id, event: payload.event, now: Date.now() });
    if (payload.event.type === "error") toaster.error(payload.event.message);
  }

  onHomeFocus(runId: string): void {
    if (typeof runId !== "string") return;
    this.dispatch({ type: "focus", runId });
    this.load(runId);
  }

  // --- operations

  select = (runId: string | null): void => {
    this.dispatch({ type: "select", runId });
    if (runId !== null) this.load(runId);
  };

  // Loads the stored transcript of a record that has none (a stored chat, or an ended run whose transcript
  // was dropped), once at a time.
  private load(runId: string): void {
    const record = this.state.records.get(runId);
    if (!record || record.hydrated || this.loadingIds.has(runId)) return;
    this.loadingIds.add(runId);
    const generation = this.generation;
    loadConversation(runId)
      .then(
        (full) => {
          if (generation !== this.generation) return;
          if (!full || !Array.isArray(full.transcript)) {
            toaster.error(TRANSCRIPT_NOT_A_LIST);
            return;
          }
          this.dispatch({ type: "hydrate", runId, title: full.title, status: full.status, transcript: full.transcript });
        },
        (err) => {
          if (generation === this.generation) toaster.error(errorText(err));
        },
      )
      .finally(() => {
        if (generation === this.generation) this.loadingIds.delete(runId);
      });
  }

  // Starts a run; it reaches the store through its events. Rejects with the command's error text.
  spawn = async (prompt: string, attachment?: string | null): Promise<void> => {
    await spawnAgent(prompt, attachment ?? null, null);
  };

  // Sends a message to a run; it reaches the transcript through the "user_message" event that follows.
  send = async (runId: string, message: string): Promise<void> => {
    await agentSend(runId, message);
  };

  // Answers a confirmation and shows the answer at once, before the native side confirms it.
  confirm = (runId: string, confirmId: string, approved: boolean): void => {
    agentConfirm(runId, confirmId, approved).catch(() => {});
    this.dispatch({ type: "confirm", runId, confirmId, approved });
  };

  // Stops a run; the record changes through the events that follow.
  cancel = (runId: string): void => {
    agentCancel(runId).catch(() => {});
  };

  // Hides a chat and deletes it after DELETE_UNDO_MS unless "Undo" is pressed first.
  remove = (runId: string): void => {
    if (!this.attached) return;
    if (this.pendingDeletions.has(runId)) return;
    const title = chatTitle(this.state.records.get(runId)?.title);
    this.dispatch({ type: "hide", runId });
    const timer = setTimeout(() => {
      this.pendingDeletions.delete(runId);
      this.deleteForGood(runId);
    }, DELETE_UNDO_MS);
    const toastId = toaster.info(`Deleted "${title}"`, {
      variant: "notification",
      duration: DELETE_UNDO_MS,
      action: { label: "Undo", onClick: () => this.undo(runId) },
    });
    this.pendingDeletions.set(runId, { timer, toastId });
  };

  undo = (runId: string): void => {
    if (!this.pendingDeletions.has(runId)) return;
    this.cancelDeletion(runId);
    this.dispatch({ type: "unhide", runId });
  };

  private cancelDeletion(runId: string): void {
    const pending = this.pendingDeletions.get(runId);
    if (!pending) return;
    clearTimeout(pending.timer);
    toaster.remove(pending.toastId);
    this.pendingDeletions.delete(runId);
  }

  private deleteForGood(runId: string): void {
    deleteConversation(runId).then(
      () => this.dispatch({ type: "deleted", runId }),
      (err) => {
        toaster.error(errorText(err));
        this.dispatch({ type: "unhide", runId });
      },
    );
  }
}
