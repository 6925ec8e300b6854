// Records of the settings and the account, as the native side hands them to the page, for tests.
import type { AccountInfo, AppConfig } from "../ipc/types";

export function appConfig(overrides: Partial<AppConfig> = {}): AppConfig {
  return {
    backend_url: "https://backend.test",
    website_url: "https://kivo.test",
    agent: {
      allowed_roots: [],
      unrestricted_filesystem: true,
      default_output_dir: null,
      max_steps: 25,
      max_read_bytes: 262144,
    },
    desktop: { max_steps: 30, max_image_edge: 1920 },
    browser: { enabled: true, port: 8765, token: "5b0c1e0e-7d4e-4f43-9a43-1f7c0c2f0a11", max_steps: 30 },
    meetings: { auto_record: false, poll_secs: 3, start_debounce_secs: 6, stop_debounce_secs: 30 },
    hotkey: "ctrl+alt+space",
    record_hotkey: "ctrl+alt+r",
    target_language: "English",
    theme: "system",
    profile: {
      name: "Ada",
      role: "founder",
      field: "robotics",
      organization: "",
      expertise: "advanced",
      use_cases: ["coding"],
      tone: "concise",
      language: "English",
    },
    onboarded: true,
    launch_at_startup: true,
    ...overrides,
  };
}

export function account(overrides: Partial<AccountInfo> = {}): AccountInfo {
  return {
    email: "ada@example.org",
    name: "Ada",
    plan: { id: "pro", name: "Pro" },
    usage: {
      session: { pct_used: 42, resets_at: "2030-01-01T00:00:00Z" },
      weekly: { pct_used: 10, resets_at: "2030-01-05T00:00:00Z" },
    },
    ...overrides,
  };
}
