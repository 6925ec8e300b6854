// Onboarding's answers: how they start, and the settings record that finishing writes.
import type { AccountInfo, AppConfig, UserProfile } from "../../../ipc/types";

export const DEFAULT_LANGUAGE = "English";

export function emptyAnswers(account: AccountInfo | null): UserProfile {
  return {
    name: account?.name ?? "",
    role: "",
    field: "",
    organization: "",
    expertise: "",
    use_cases: [],
    tone: "",
    language: DEFAULT_LANGUAGE,
  };
}

// The answers and folder to start from once the settings have been read. A user who finished onboarding
// before (and is here only because the account lost its name) sees the stored profile and folder; the
// name is the stored one when it is not blank, else the account's.
export function startingAnswers(
  config: AppConfig,
  account: AccountInfo | null,
): { answers: UserProfile; folder: string | null } | null {
  if (config.onboarded !== true) return null;
  const stored = config.profile;
  const name = (stored?.name ?? "").trim() || (account?.name ?? "");
  return {
    answers: { ...emptyAnswers(account), ...stored, name },
    folder: config.agent?.default_output_dir ?? null,
  };
}

export function hasName(answers: UserProfile): boolean {
  return answers.name.trim() !== "";
}

// The record that finishing sends: the record just read, with the folder, the answers (name trimmed) and
// `onboarded` set. Every other key goes back as it was read.
export function finishedRecord(config: AppConfig, answers: UserProfile, folder: string | null): AppConfig {
  return {
    ...config,
    agent: { ...config.agent, default_output_dir: folder },
    profile: { ...answers, name: answers.name.trim() },
    onboarded: true,
  };
}
