// The profile's option lists, shared by the Settings tab and onboarding: the value stored in the settings
// and the label shown. Role, expertise and tone hold one value; use cases a list in the order picked.
import { Code, FileSpreadsheet, NotebookPen, PenLine, Search, Workflow, type LucideIcon } from "lucide-react";

export interface ProfileOption {
  value: string;
  label: string;
}

export interface UseCaseOption extends ProfileOption {
  Icon: LucideIcon;
}

export const ROLE_OPTIONS: readonly ProfileOption[] = [
  { value: "student", label: "Student" },
  { value: "professional", label: "Professional" },
  { value: "founder", label: "Founder" },
  { value: "freelancer", label: "Freelancer" },
  { value: "researcher", label: "Researcher" },
  { value: "creator", label: "Creator" },
  { value: "other", label: "Other" },
];

export const USE_CASE_OPTIONS: readonly UseCaseOption[] = [
  { value: "writing", label: "Writing & editing", Icon: PenLine },
  { value: "coding", label: "Coding", Icon: Code },
  { value: "documents", label: "Docs & spreadsheets", Icon: FileSpreadsheet },
  { value: "research", label: "Research", Icon: Search },
  { value: "meetings", label: "Meetings & notes", Icon: NotebookPen },
  { value: "automation", label: "Automating tasks", Icon: Workflow },
];

export const TONE_OPTIONS: readonly ProfileOption[] = [
  { value: "concise", label: "Concise" },
  { value: "balanced", label: "Balanced" },
  { value: "detailed", label: "Detailed" },
];

export const EXPERTISE_OPTIONS: readonly ProfileOption[] = [
  { value: "beginner", label: "Beginner" },
  { value: "intermediate", label: "Intermediate" },
  { value: "advanced", label: "Advanced" },
];

// A use case list with `value` added at the end, or taken out when it is already there.
export function toggleUseCase(list: readonly string[], value: string): string[] {
  return list.includes(value) ? list.filter((v) => v !== value) : [...list, value];
}

// The title of the folder picker, used wherever the output folder is chosen.
export const FOLDER_PICKER_TITLE = "Choose where kivo saves generated files";
