// One agent run as the main window remembers it, and the pure step that applies an agent event to it.
import type { AgentEvent, ConversationSummary } from "../../../ipc/types";

export type RunStatus = "running" | "waiting" | "confirm" | "done" | "error";

export interface ToolItem {
  kind: "tool";
  id: string;
  name: string;
  args: unknown;
  done: boolean;
  ok?: boolean;
  summary?: string;
}

export interface ActionItem {
  kind: "desktop_action" | "browser_action";
  id: string;
  actionId: string;
  actionKind: string;
  detail: string;
  done: boolean;
  ok?: boolean;
  summary?: string;
}

export type RunItem =
  | { kind: "user"; text: string; attachment?: string }
  | { kind: "assistant"; text: string; followups: string[] }
  | ToolItem
  | { kind: "confirm"; id: string; description: string; resolved?: "approved" | "denied" }
  | { kind: "error"; text: string }
  | { kind: "desktop_waiting"; id: string }
  | { kind: "desktop_thought"; id: string; step: number; text: string }
  | ActionItem
  | { kind: "browser_waiting"; id: string }
  | { kind: "browser_thinking"; id: string; step: number }
  | { kind: "browser_thought"; id: string; step: number; text: string };

export interface ScreenShot {
  image: string;
  step: number;
  width: number;
  height: number;
}

export interface BrowserPage {
  url: string;
  title: string;
  step: number;
}

export interface RunRecord {
  id: string;
  title: string;
  status: RunStatus;
  items: RunItem[];
  shot: ScreenShot | null;
  page: BrowserPage | null;
  createdAt: number; // ms since the epoch; orders the history list
  hydrated: boolean; // the stored transcript has been merged in (records born from live events: always)
}

export const UNTITLED_RUN = "Untitled run";

// The record an event makes for a run id the store does not hold yet.
export function freshRecord(id: string, now: number = Date.now()): RunRecord {
  return { id, title: UNTITLED_RUN, status: "running", items: [], shot: null, page: null, createdAt: now, hydrated: true };
}

// The record of a stored chat from the history list; its transcript is loaded when it is opened.
export function historyRecord(summary: ConversationSummary): RunRecord {
  const parsed = Date.parse(summary.updated_at);
  return {
    id: summary.id,
    title: summary.title,
    status: asStatus(summary.status),
    items: [],
    shot: null,
    page: null,
    createdAt: Number.isNaN(parsed) ? 0 : parsed,
    hydrated: false,
  };
}

function asStatus(value: unknown): RunStatus {
  return value === "running" || value === "waiting" || value === "confirm" || value === "done" || value === "error"
    ? value
    : "done";
}

const text = (value: unknown): string => (typeof value === "string" ? value : "");
const count = (value: unknown): number => (typeof value === "number" && Number.isFinite(value) ? value : 0);

const dropThinking = (items: RunItem[]): RunItem[] => items.filter((item) => item.kind !== "browser_thinking");

// Finishes every unfinished item of `kind` that `matches`; finished items are never changed again.
function finish<K extends "tool" | "desktop_action" | "browser_action">(
  items: RunItem[],
  kind: K,
  matches: (item: Extract<RunItem, { kind: K }>) => boolean,
  ok: boolean,
  summary: string,
): RunItem[] {
  return items.map((item) =>
    item.kind === kind && !(item as ToolItem | ActionItem).done && matches(item as Extract<RunItem, { kind: K }>)
      ? { ...item, done: true, ok, summary }
      : item,
  );
}

// Applies one agent event to a record and returns the new record (the old one is left as it was).
// `createdAt` and `hydrated` never change here; `shot` and `page` are never cleared. An event of a type
// this page does not know leaves the record unchanged.
export function applyRunEvent(record: RunRecord, event: AgentEvent): RunRecord {
  const e = event as Record<string, unknown> & { type: string };
  const items = record.items;
  switch (e.type) {
    case "started": {
      const attachment = typeof e.attachment === "string" ? { attachment: e.attachment } : {};
      return {
        ...record,
        status: "running",
        title: text(e.title),
        items: [...items, { kind: "user", text: text(e.prompt), ...attachment }],
      };
    }
    case "user_message":
      return {
        ...record,
        status: record.status === "done" || record.status === "error" ? "running" : record.status,
        items: [...items, { kind: "user", text: text(e.text) }],
      };
    case "tool_start":
      return {
        ...record,
        items: [...items, { kind: "tool", id: text(e.id), name: text(e.name), args: e.args ?? {}, done: false }],
      };
    case "tool_result":
      return {
        ...record,
        items: finish(dropThinking(items), "tool", (item) => item.id === e.id, e.ok === true, text(e.summary)),
      };
    case "confirm_request":
      return {
        ...record,
        status: "confirm",
        items: [...items, { kind: "confirm", id: text(e.id), description: text(e.description) }],
      };
    case "confirm_resolved":
      return {
        ...record,
        status: record.status === "confirm" ? "running" : record.status,
        items: resolveConfirm(items, text(e.id), e.approved === true),
      };
    case "assistant_text":
      return {
        ...record,
        items: [
          ...items,
          { kind: "assistant", text: text(e.text), followups: Array.isArray(e.followups) ? e.followups.map(text) : [] },
        ],
      };
    case "desktop_waiting":
      return { ...record, status: "waiting", items: [...items, { kind: "desktop_waiting", id: text(e.id) }] };
    case "desktop_frame":
      return {
        ...record,
        status: "running",
        shot: { image: text(e.image), step: count(e.step), width: count(e.width), height: count(e.height) },
      };
    case "desktop_thought":
      return {
        ...record,
        items: [...items, { kind: "desktop_thought", id: text(e.id), step: count(e.step), text: text(e.text) }],
      };
    case "desktop_action":
    case "browser_action": {
      const action: ActionItem = {
        kind: e.type,
        id: text(e.id),
        actionId: text(e.action_id),
        actionKind: text(e.kind),
        detail: text(e.detail),
        done: false,
      };
      return { ...record, items: [...(e.type === "browser_action" ? dropThinking(items) : items), action] };
    }
    case "desktop_action_result":
    case "browser_action_result": {
      const kind = e.type === "desktop_action_result" ? "desktop_action" : "browser_action";
      return {
        ...record,
        items: finish(items, kind, (item) => item.actionId === e.action_id, e.ok === true, text(e.summary)),
      };
    }
    case "browser_waiting":
      return { ...record, status: "waiting", items: [...items, { kind: "browser_waiting", id: text(e.id) }] };
    case "browser_step":
      return {
        ...record,
        status: "running",
        page: { url: text(e.url), title: text(e.title), step: count(e.step) },
        items: [...dropThinking(items), { kind: "browser_thinking", id: text(e.id), step: count(e.step) }],
      };
    case "browser_thought":
      return {
        ...record,
        items: [...dropThinking(items), { kind: "browser_thought", id: text(e.id), step: count(e.step), text: text(e.text) }],
      };
    case "done":
      return { ...record, status: "done", items: dropThinking(items) };
    case "error":
      return { ...record, status: "error", items: [...dropThinking(items), { kind: "error", text: text(e.message) }] };
    default:
      return record;
  }
}

// Marks every unanswered confirmation with this id as approved or denied.
export function resolveConfirm(items: RunItem[], id: string, approved: boolean): RunItem[] {
  return items.map((item) =>
    item.kind === "confirm" && item.id === id && item.resolved === undefined
      ? { ...item, resolved: approved ? "approved" : "denied" }
      : item,
  );
}

// Replays a stored transcript into the record it belongs to. The replayed items come first, then the
// items the record already holds (a message sent while the transcript was loading stays after the stored
// history); the record's own status, screen frame, page and creation time stay.
export function hydrateRecord(
  record: RunRecord,
  stored: { title: string; status: string },
  transcript: AgentEvent[],
): RunRecord {
  let replayed: RunRecord = { ...freshRecord(record.id, record.createdAt), title: stored.title, status: asStatus(stored.status) };
  for (const event of transcript) replayed = applyRunEvent(replayed, event);
  return { ...record, hydrated: true, title: replayed.title, items: [...replayed.items, ...record.items] };
}
