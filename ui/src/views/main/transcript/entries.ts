// How a run's items become the transcript's entries: step items folded into groups, and the labels of
// tool calls and groups.
import type { ActionItem, RunItem, ToolItem } from "../runs/runRecord";

export type StepItem = Extract<
  RunItem,
  {
    kind:
      | "tool"
      | "desktop_action"
      | "desktop_thought"
      | "desktop_waiting"
      | "browser_action"
      | "browser_thinking"
      | "browser_thought"
      | "browser_waiting";
  }
>;

export type SingleItem = Exclude<RunItem, StepItem>;

export type Entry =
  | { type: "group"; items: StepItem[]; startIndex: number }
  | { type: "single"; item: SingleItem; index: number };

const STEP_KINDS = new Set<string>([
  "tool",
  "desktop_action",
  "desktop_thought",
  "desktop_waiting",
  "browser_action",
  "browser_thinking",
  "browser_thought",
  "browser_waiting",
]);

export const isStepItem = (item: RunItem): item is StepItem => STEP_KINDS.has(item.kind);

// Every maximal run of consecutive step items becomes one group, identified by its first index, so it
// keeps its identity while steps are added to it.
export function buildEntries(items: readonly RunItem[]): Entry[] {
  const entries: Entry[] = [];
  items.forEach((item, index) => {
    if (!isStepItem(item)) {
      entries.push({ type: "single", item, index });
      return;
    }
    const last = entries[entries.length - 1];
    if (last?.type === "group") last.items.push(item);
    else entries.push({ type: "group", items: [item], startIndex: index });
  });
  return entries;
}

// The last part of a path argument: trailing separators removed, the last piece after "/" or "\" (the
// whole text when that piece is empty); empty when the argument is not a non-empty string.
export function lastPathPart(value: unknown): string {
  if (typeof value !== "string" || value === "") return "";
  const trimmed = value.replace(/[/\\]+$/, "");
  const pieces = trimmed.split(/[/\\]/);
  const last = pieces[pieces.length - 1];
  return last === "" ? trimmed || value : last;
}

function argOf(args: unknown, key: string): unknown {
  return args !== null && typeof args === "object" && !Array.isArray(args) ? (args as Record<string, unknown>)[key] : undefined;
}

const textArg = (args: unknown, key: string): string => {
  const value = argOf(args, key);
  return typeof value === "string" ? value : "";
};

// The label of a tool call in the transcript.
export function toolStepLabel(name: string, args: unknown): string {
  const part = (key: string) => lastPathPart(argOf(args, key));
  switch (name) {
    case "list_dir":
      return `Read folder ${part("path")}`;
    case "read_file":
      return `Read ${part("path")}`;
    case "write_file":
      return `Wrote ${part("path")}`;
    case "create_dir":
      return `Created folder ${part("path")}`;
    case "move_path":
      return `Moved ${part("source")} → ${part("destination")}`;
    case "copy_path":
      return `Copied ${part("source")} → ${part("destination")}`;
    case "delete_path":
      return `Deleted ${part("path")}`;
    case "search_files":
      return `Searched for "${textArg(args, "query")}"`;
    case "file_info":
      return `Checked ${part("path")}`;
    case "run_shell":
      return "Ran a command";
    case "open_app":
      return `Opened ${textArg(args, "app") || "an app"}`;
    case "control_desktop":
      return "Controlled the screen";
    case "control_browser":
      return "Browsed the web";
    case "load_skill":
      return `Loaded the ${textArg(args, "name")} skill`;
    default:
      return name;
  }
}

export type StepIcon = "tool" | "screen" | "browser";

export interface GroupSummary {
  finished: boolean;
  failed: boolean;
  label: string;
  icon: StepIcon;
}

type Actionable = ToolItem | ActionItem;
const isActionable = (item: StepItem): item is Actionable =>
  item.kind === "tool" || item.kind === "desktop_action" || item.kind === "browser_action";

// The one-line summary of a group: finished when every call has its result, failed when one failed,
// labelled by what is under way (else by the latest finished step), and its kind's icon.
export function summarizeGroup(items: readonly StepItem[]): GroupSummary {
  const finished = items.every((item) => !isActionable(item) || item.done);
  const failed = items.some((item) => isActionable(item) && item.done && item.ok === false);

  let label: string | null = null;
  for (const item of items) {
    if (item.kind === "tool" && !item.done) label = toolStepLabel(item.name, item.args);
    else if ((item.kind === "desktop_action" || item.kind === "browser_action") && !item.done) label = item.detail;
    else if (item.kind === "browser_thinking") label = "Thinking…";
    else if (item.kind === "desktop_waiting") label = "Waiting for the screen";
    else if (item.kind === "browser_waiting") label = "Waiting for the browser";
    if (label !== null) break;
  }
  if (label === null) {
    for (let i = items.length - 1; i >= 0 && label === null; i--) {
      const item = items[i];
      if (item.kind === "tool") label = toolStepLabel(item.name, item.args);
      else if (item.kind === "desktop_action" || item.kind === "browser_action") label = item.detail;
      else if (item.kind === "desktop_thought" || item.kind === "browser_thought") label = item.text;
    }
  }

  let icon: StepIcon | null = null;
  for (const item of items) {
    if (item.kind === "tool" && !item.done) icon = "tool";
    else if ((item.kind === "desktop_action" && !item.done) || item.kind === "desktop_waiting") icon = "screen";
    else if ((item.kind === "browser_action" && !item.done) || item.kind === "browser_waiting" || item.kind === "browser_thinking")
      icon = "browser";
    if (icon !== null) break;
  }
  if (icon === null) {
    const lastKind = items[items.length - 1]?.kind ?? "";
    icon = lastKind.startsWith("browser") ? "browser" : lastKind.startsWith("desktop") ? "screen" : "tool";
  }

  return { finished, failed, label: label ?? "Done", icon };
}
