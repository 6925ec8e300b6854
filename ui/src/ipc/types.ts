// The records native commands and events hand to the page, as JSON.

export interface UserProfile {
  name: string;
  role: string;
  field: string;
  organization: string;
  expertise: string;
  use_cases: string[];
  tone: string;
  language: string;
}

export interface AgentConfig {
  allowed_roots: string[];
  unrestricted_filesystem: boolean;
  default_output_dir: string | null;
  max_steps: number;
  max_read_bytes: number;
}

export interface DesktopConfig {
  max_steps: number;
  max_image_edge: number;
}

export interface BrowserConfig {
  enabled: boolean;
  port: number;
  token: string;
  max_steps: number;
}

export interface MeetingsConfig {
  auto_record: boolean;
  poll_secs: number;
  start_debounce_secs: number;
  stop_debounce_secs: number;
}

export interface AppConfig {
  backend_url: string;
  website_url: string;
  agent: AgentConfig;
  desktop: DesktopConfig;
  browser: BrowserConfig;
  meetings: MeetingsConfig;
  hotkey: string;
  record_hotkey: string;
  target_language: string;
  theme: string;
  profile: UserProfile;
  onboarded: boolean;
  launch_at_startup: boolean;
}

export interface PlatformInfo {
  os: string;
  hotkey_in_app: boolean;
  wayland: boolean;
}

export interface PlanInfo {
  id: string;
  name: string;
}

export interface UsageWindow {
  pct_used: number;
  resets_at: string;
}

export interface UsageInfo {
  session: UsageWindow;
  weekly: UsageWindow;
}

export interface AccountInfo {
  email: string;
  name: string | null;
  plan: PlanInfo;
  usage: UsageInfo;
}

export interface ConversationSummary {
  id: string;
  title: string;
  status: string;
  updated_at: string;
}

export interface MemoryEntry {
  id: string;
  content: string;
  created_at: string;
}

export type AgentEvent =
  | { type: "started"; title: string; prompt: string; attachment: string | null }
  | { type: "user_message"; text: string }
  | { type: "tool_start"; id: string; name: string; args: unknown }
  | { type: "tool_result"; id: string; name: string; ok: boolean; summary: string }
  | { type: "confirm_request"; id: string; description: string }
  | { type: "confirm_resolved"; id: string; approved: boolean }
  | { type: "assistant_text"; text: string; followups: string[] }
  | { type: "desktop_waiting"; id: string }
  | { type: "desktop_frame"; id: string; step: number; width: number; height: number; image: string }
  | { type: "desktop_thought"; id: string; step: number; text: string }
  | { type: "desktop_action"; id: string; action_id: string; kind: string; detail: string }
  | { type: "desktop_action_result"; id: string; action_id: string; ok: boolean; summary: string }
  | { type: "browser_waiting"; id: string }
  | { type: "browser_step"; id: string; step: number; url: string; title: string }
  | { type: "browser_thought"; id: string; step: number; text: string }
  | { type: "browser_action"; id: string; action_id: string; kind: string; detail: string }
  | { type: "browser_action_result"; id: string; action_id: string; ok: boolean; summary: string }
  | { type: "done" }
  | { type: "error"; message: string };

export interface ConversationFull {
  id: string;
  title: string;
  status: string;
  transcript: AgentEvent[];
}

// The payload of "agent:event".
export interface AgentEventPayload {
  run_id: string;
  event: AgentEvent;
}

export type RunPhase = "running" | "waiting" | "confirm" | "done" | "error";

export interface RunStep {
  text: string;
  ok: boolean;
}

// One element of the "runs:changed" payload.
export interface RunSummary {
  id: string;
  title: string;
  phase: RunPhase;
  step: number | null;
  activity: string | null;
  steps: RunStep[];
  confirm: { id: string; description: string } | null;
}

export type OfficeApp = "word" | "excel";

export interface SelectionRecord {
  text: string;
  error: string | null;
  supports_replace: boolean;
  office_app: OfficeApp | null;
}

export type TextAction = "improve" | "grammar" | "summarize" | "translate" | "explain" | "custom";

export interface ChatTurn {
  role: string;
  content: string;
}

// A message on the channel of `run_text_action`.
export type TextActionEvent =
  | { type: "mode"; replace: boolean }
  | { type: "handoff"; prompt: string; attachment: string | null }
  | { type: "delta"; text: string }
  | { type: "done"; full: string }
  | { type: "error"; message: string };

export interface BrowserStatus {
  connected: boolean;
  token: string;
  port: number;
}

export interface UpdateInfo {
  current_version: string;
  latest_version: string;
}

// A message on the channel of `install_update`.
export type InstallProgress =
  | { type: "progress"; downloaded: number; total: number | null }
  | { type: "finished" };
