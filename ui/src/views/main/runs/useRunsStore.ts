// The runs store as the main view uses it: one RunsStore for the life of the view, fed by "agent:event"
// and "home:focus", told who is signed in, and read as a snapshot that changes with every update.
import { useEffect, useState, useSyncExternalStore } from "react";
import { EVENTS, useEvent } from "../../../ipc/events";
import type { AgentEventPayload } from "../../../ipc/types";
import type { RunRecord } from "./runRecord";
import { RunsStore } from "./RunsStore";

export interface RunsStoreMembers {
  runs: readonly RunRecord[];
  selectedId: string | null;
  select: (runId: string | null) => void;
  spawn: (prompt: string, attachment?: string | null) => Promise<void>;
  send: (runId: string, message: string) => Promise<void>;
  confirm: (runId: string, confirmId: string, approved: boolean) => void;
  cancel: (runId: string) => void;
  remove: (runId: string) => void;
}

// `accountKey` tells signed-in accounts apart (their e-mail address); null while nobody is signed in.
export function useRunsStore(accountKey: string | null): RunsStoreMembers {
  const [store] = useState(() => new RunsStore());
  const state = useSyncExternalStore(store.subscribe, store.getSnapshot);

  useEvent<AgentEventPayload>(EVENTS.agentEvent, (e) => store.onAgentEvent(e.payload));
  useEvent<string>(EVENTS.homeFocus, (e) => store.onHomeFocus(e.payload));

  useEffect(() => {
    store.attach();
    return () => store.detach();
  }, [store]);

  useEffect(() => {
    store.setAccount(accountKey);
    return () => store.setAccount(null);
  }, [store, accountKey]);

  return {
    runs: state.runs,
    selectedId: state.selectedId,
    select: store.select,
    spawn: store.spawn,
    send: store.send,
    confirm: store.confirm,
    cancel: store.cancel,
    remove: store.remove,
  };
}
