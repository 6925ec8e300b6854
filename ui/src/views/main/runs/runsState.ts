// The runs store's state and the pure reducer that changes it. Side effects (commands, toasts, timers)
// live in RunsStore; everything here is a function from a state and an action to a new state.
import type { AgentEvent, ConversationSummary } from "../../../ipc/types";
import { applyRunEvent, freshRecord, historyRecord, hydrateRecord, resolveConfirm, type RunRecord } from "./runRecord";

// How many chats last shown keep their transcript once their runs ended. The transcripts of other ended
// runs are dropped and loaded again from the stored chat when they are opened.
export const KEPT_TRANSCRIPTS = 4;

export interface RunsState {
  records: ReadonlyMap<string, RunRecord>; // in insertion order
  selectedId: string | null;
  shownIds: readonly string[]; // the chats shown last, newest first, at most KEPT_TRANSCRIPTS
  startedIds: ReadonlySet<string>; // runs whose "started" event has been seen
  hiddenIds: ReadonlySet<string>; // runs whose deletion is pending
  runs: readonly RunRecord[]; // every record not hidden, newest first
}

export type RunsAction =
  | { type: "event"; runId: string; event: AgentEvent; now: number }
  | { type: "focus"; runId: string }
  | { type: "select"; runId: string | null }
  | { type: "history"; summaries: ConversationSummary[] }
  | { type: "hydrate"; runId: string; title: string; status: string; transcript: AgentEvent[] }
  | { type: "confirm"; runId: string; confirmId: string; approved: boolean }
  | { type: "hide"; runId: string }
  | { type: "unhide"; runId: string }
  | { type: "deleted"; runId: string }
  | { type: "clear" };

export const emptyRunsState: RunsState = {
  records: new Map(),
  selectedId: null,
  shownIds: [],
  startedIds: new Set(),
  hiddenIds: new Set(),
  runs: [],
};

// Newest first; records with equal times keep the order in which they entered the store.
function listRuns(records: ReadonlyMap<string, RunRecord>, hidden: ReadonlySet<string>): RunRecord[] {
  return [...records.values()].filter((r) => !hidden.has(r.id)).sort((a, b) => b.createdAt - a.createdAt);
}

function withRecord(records: ReadonlyMap<string, RunRecord>, record: RunRecord): Map<string, RunRecord> {
  const next = new Map(records);
  next.set(record.id, record);
  return next;
}

function withValue(set: ReadonlySet<string>, value: string, present: boolean): ReadonlySet<string> {
  if (set.has(value) === present) return set;
  const next = new Set(set);
  if (present) next.add(value);
  else next.delete(value);
  return next;
}

// `id` becomes the chat shown last.
function shown(state: RunsState, id: string | null): readonly string[] {
  if (id === null || state.shownIds[0] === id) return state.shownIds;
  return [id, ...state.shownIds.filter((other) => other !== id)].slice(0, KEPT_TRANSCRIPTS);
}

// Ended runs that are neither selected nor among the chats shown last give up their transcript (and their
// last screen and page): it is loaded again when they are opened.
function dropHiddenTranscripts(state: RunsState): RunsState {
  let records: Map<string, RunRecord> | null = null;
  for (const record of state.records.values()) {
    if (!record.hydrated || (record.status !== "done" && record.status !== "error")) continue;
    if (record.id === state.selectedId || state.shownIds.includes(record.id)) continue;
    records ??= new Map(state.records);
    records.set(record.id, { ...record, items: [], shot: null, page: null, hydrated: false });
  }
  return records ? { ...state, records } : state;
}

function reduce(state: RunsState, action: RunsAction): RunsState {
  switch (action.type) {
    case "event": {
      const { runId, event } = action;
      const firstStart = event.type === "started" && !state.startedIds.has(runId);
      const record = state.records.get(runId) ?? freshRecord(runId, action.now);
      return {
        ...state,
        records: withRecord(state.records, applyRunEvent(record, event)),
        startedIds: firstStart ? withValue(state.startedIds, runId, true) : state.startedIds,
        selectedId: firstStart ? runId : state.selectedId,
        shownIds: firstStart ? shown(state, runId) : state.shownIds,
      };
    }
    case "focus":
    case "select":
      return { ...state, selectedId: action.runId, shownIds: shown(state, action.runId) };
    case "history": {
      let records: Map<string, RunRecord> | null = null;
      for (const summary of action.summaries) {
        if ((records ?? state.records).has(summary.id)) continue;
        records ??= new Map(state.records);
        records.set(summary.id, historyRecord(summary));
      }
      return records ? { ...state, records } : state;
    }
    case "hydrate": {
      const record = state.records.get(action.runId);
      if (!record || record.hydrated) return state;
      return { ...state, records: withRecord(state.records, hydrateRecord(record, action, action.transcript)) };
    }
    case "confirm": {
      const record = state.records.get(action.runId);
      if (!record) return state;
      const answered = { ...record, status: "running" as const, items: resolveConfirm(record.items, action.confirmId, action.approved) };
      return { ...state, records: withRecord(state.records, answered) };
    }
    case "hide":
      return {
        ...state,
        selectedId: state.selectedId === action.runId ? null : state.selectedId,
        hiddenIds: withValue(state.hiddenIds, action.runId, true),
      };
    case "unhide":
      return { ...state, hiddenIds: withValue(state.hiddenIds, action.runId, false) };
    case "deleted": {
      const records = new Map(state.records);
      records.delete(action.runId);
      return {
        ...state,
        records,
        startedIds: withValue(state.startedIds, action.runId, false),
        hiddenIds: withValue(state.hiddenIds, action.runId, false),
      };
    }
    case "clear":
      return { ...emptyRunsState, records: new Map() };
  }
}

// Applies an action; `runs` is recomputed only when the records or the hidden ids changed.
export function runsReducer(state: RunsState, action: RunsAction): RunsState {
  const next = dropHiddenTranscripts(reduce(state, action));
  if (next === state) return state;
  if (next.records === state.records && next.hiddenIds === state.hiddenIds) return next;
  return { ...next, runs: listRuns(next.records, next.hiddenIds) };
}
