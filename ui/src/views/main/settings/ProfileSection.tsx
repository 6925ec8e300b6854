// The Profile section: what the agent knows about the user, and the default folder for generated files.
import { Folder, FolderOpen, UserCog } from "lucide-react";
import { pickFolder } from "../../../ipc/commands";
import type { AppConfig } from "../../../ipc/types";
import { Button } from "../../../components/Button";
import { toaster } from "../../../components/toast/toaster";
import { Chip, ChipRow, FloatingField, QuestionLabel, SingleChoice } from "./FormPieces";
import {
  EXPERTISE_OPTIONS,
  FOLDER_PICKER_TITLE,
  ROLE_OPTIONS,
  TONE_OPTIONS,
  USE_CASE_OPTIONS,
  toggleUseCase,
} from "./profile_options";
import { GLASS_GHOST, SectionCard } from "./SectionCard";
import { withAgent, withProfile } from "./useSettingsRecord";

export const DEFAULT_FOLDER_TEXT = "A “kivo” folder in your home directory";

// Opens the folder picker; a chosen path goes to `onPath`, a cancel does nothing, a failure is a toast.
export function chooseFolder(onPath: (path: string) => void): void {
  pickFolder(FOLDER_PICKER_TITLE).then(
    (path) => {
      if (typeof path === "string" && path !== "") onPath(path);
    },
    (err: unknown) => void toaster.error(String(err)),
  );
}

export interface ProfileSectionProps {
  record: AppConfig;
  edit: (edit: (record: AppConfig) => AppConfig) => void;
}

export function ProfileSection({ record, edit }: ProfileSectionProps) {
  const profile = record.profile;
  const folder = record.agent.default_output_dir;
  return (
    <SectionCard Icon={UserCog} title="Profile" subtitle="Who you are and how kivo should work for you.">
      <FloatingField label="What should I call you?" value={profile.name} onChange={(v) => edit(withProfile("name", v))} />
      <SingleChoice
        question="Which best describes you?"
        options={ROLE_OPTIONS}
        value={profile.role}
        onChange={(v) => edit(withProfile("role", v))}
      />
      <FloatingField label="What you do / your field" value={profile.field} onChange={(v) => edit(withProfile("field", v))} />
      <FloatingField
        label="Company or institution"
        value={profile.organization}
        onChange={(v) => edit(withProfile("organization", v))}
      />
      <SingleChoice
        question="How technical are you?"
        options={EXPERTISE_OPTIONS}
        value={profile.expertise}
        onChange={(v) => edit(withProfile("expertise", v))}
      />
      <div>
        <QuestionLabel>What do you mainly use kivo for?</QuestionLabel>
        <ChipRow>
          {USE_CASE_OPTIONS.map(({ value, label, Icon }) => (
            <Chip
              key={value}
              chosen={profile.use_cases.includes(value)}
              icon={<Icon size={13} />}
              onClick={() => edit(withProfile("use_cases", toggleUseCase(profile.use_cases, value)))}
            >
              {label}
            </Chip>
          ))}
        </ChipRow>
      </div>
      <SingleChoice
        question="How should I write back to you?"
        options={TONE_OPTIONS}
        value={profile.tone}
        onChange={(v) => edit(withProfile("tone", v))}
      />
      <FloatingField
        label="Preferred language for generated content"
        value={profile.language}
        onChange={(v) => edit(withProfile("language", v))}
      />
      <div>
        <QuestionLabel>Default folder for generated files</QuestionLabel>
        <div className="flex items-center gap-[10px] rounded-[12px] border border-(--glass-border) bg-secondary px-[14px] py-[10px]">
          <Folder size={16} className="shrink-0 text-primary" />
          <span className="min-w-0 flex-1 truncate text-[13px]" title={folder ?? undefined}>
            {folder ?? DEFAULT_FOLDER_TEXT}
          </span>
          {folder !== null && (
            <button
              type="button"
              className="shrink-0 text-[12px] text-muted-foreground hover:text-primary"
              onClick={() => edit(withAgent("default_output_dir", null))}
            >
              Reset
            </button>
          )}
          <Button
            size="xs"
            variant="ghost"
            className={GLASS_GHOST}
            startIcon={<FolderOpen size={13} />}
            onClick={() => chooseFolder((path) => edit(withAgent("default_output_dir", path)))}
          >
            Choose
          </Button>
        </div>
        <p className="mt-[6px] text-[12px] text-muted-foreground">
          Only a default — when you name a specific path in a request, kivo uses that instead.
        </p>
      </div>
    </SectionCard>
  );
}
