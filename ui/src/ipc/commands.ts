// One thin function per native command the page invokes. Each returns the command's promise: its JSON
// result, or a rejection with the native error text. Optional arguments are always sent, as null.
import { createChannel, invoke, invokeWithChannel, windowLabel } from "./client";
import type {
  AccountInfo,
  AppConfig,
  BrowserStatus,
  ChatTurn,
  ConversationFull,
  ConversationSummary,
  InstallProgress,
  MemoryEntry,
  OfficeApp,
  PlatformInfo,
  SelectionRecord,
  TextAction,
  TextActionEvent,
  UpdateInfo,
  UsageInfo,
} from "./types";

// --- settings, platform, orb

export const getConfig = () => invoke<AppConfig>("get_config");

// Resolves with null, or with a warning text when the selection hotkey could not be registered.
export const setConfig = (config: AppConfig) => invoke<string | null>("set_config", { config });

export const platformInfo = () => invoke<PlatformInfo>("platform_info");

export const orbFocus = (runId: string) => invoke<null>("orb_focus", { runId });

export const orbSetExpanded = (width: number | null, height: number | null) =>
  invoke<null>("orb_set_expanded", { width, height });

// --- account and storage

export const googleSignIn = () => invoke<AccountInfo>("google_sign_in");

export const authStatus = () => invoke<AccountInfo | null>("auth_status");

export const authLogout = () => invoke<null>("auth_logout");

export const fetchMe = () => invoke<AccountInfo>("fetch_me");

export const fetchUsage = () => invoke<UsageInfo>("fetch_usage");

export const updateAccountName = (name: string) => invoke<AccountInfo>("update_account_name", { name });

export const listConversations = () => invoke<ConversationSummary[]>("list_conversations");

export const loadConversation = (id: string) => invoke<ConversationFull>("load_conversation", { id });

export const deleteConversation = (id: string) => invoke<null>("delete_conversation", { id });

export const memoryList = () => invoke<MemoryEntry[]>("memory_list");

export const memoryDelete = (id: string) => invoke<null>("memory_delete", { id });

// --- agent runs

// Resolves with the new run's id.
export const spawnAgent = (prompt: string, attachment?: string | null, officeApp?: OfficeApp | null) =>
  invoke<string>("spawn_agent", { prompt, attachment: attachment ?? null, officeApp: officeApp ?? null });

export const agentSend = (runId: string, message: string) => invoke<null>("agent_send", { runId, message });

export const agentConfirm = (runId: string, id: string, approved: boolean) =>
  invoke<null>("agent_confirm", { runId, id, approved });

export const agentCancel = (runId: string) => invoke<null>("agent_cancel", { runId });

// --- selection and popover

export const getSelection = () => invoke<SelectionRecord | null>("get_selection");

export const hidePopover = () => invoke<null>("hide_popover");

export const triggerPopoverNow = () => invoke<null>("trigger_popover_now");

// --- global hotkeys

// Unregisters kivo's global hotkeys while a shortcut recorder records, so that the keys reach the page. The
// channel stands for this page: once the page is gone (reloaded, say), native code registers them again.
export const pauseHotkeys = () => {
  const page = createChannel<never>(() => {});
  return invoke<null>("pause_hotkeys", { page }).finally(() => page.close());
};

// Registers the hotkeys again after a pause.
export const resumeHotkeys = () => invoke<null>("resume_hotkeys");

export const resizePopover = (width: number, height: number) => invoke<null>("resize_popover", { width, height });

export const beginPopoverDrag = () => invoke<null>("begin_popover_drag");

export const applyReplacement = (text: string) => invoke<null>("apply_replacement", { text });

export const copyResult = (text: string) => invoke<null>("copy_result", { text });

// Streams `TextActionEvent`s to `onEvent`, in order, while the call is pending; resolves with null once
// the stream has ended.
export const runTextAction = (
  action: TextAction,
  text: string,
  instruction: string | null | undefined,
  history: ChatTurn[],
  onEvent: (event: TextActionEvent) => void,
) =>
  invokeWithChannel<null, TextActionEvent>(
    "run_text_action",
    { action, text, instruction: instruction ?? null, history },
    "onEvent",
    onEvent,
  );

// --- browser bridge and updates

export const browserStatus = () => invoke<BrowserStatus>("browser_status");

export const getUpdateStatus = () => invoke<UpdateInfo | null>("get_update_status");

// Streams `InstallProgress` messages to `onProgress`; on success the program ends as the installer starts.
export const installUpdate = (onProgress: (progress: InstallProgress) => void) =>
  invokeWithChannel<null, InstallProgress>("install_update", {}, "channel", onProgress);

// --- the shell's own commands

// The folder picker: resolves with the chosen folder's path, or null when the user cancels.
export const pickFolder = (title: string) =>
  invoke<string | null>("plugin:dialog|open", { options: { directory: true, multiple: false, title } });

// Opens a link in the default browser ("mailto:", "tel:", "http:" and "https:" addresses only).
export const openUrl = (url: string) => invoke<null>("plugin:opener|open_url", { url });

// Moves the current window with the pointer until the button is released.
export const startDragging = () => invoke<null>("plugin:window|start_dragging", { label: windowLabel() });
