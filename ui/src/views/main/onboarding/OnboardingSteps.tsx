// The three steps of onboarding: about you, how you work, where files go.
import { useEffect, useRef } from "react";
import { Folder, FolderOpen } from "lucide-react";
import type { UserProfile } from "../../../ipc/types";
import { Button } from "../../../components/Button";
import { cn } from "../../../lib/cn";
import { FloatingField, QuestionLabel, SingleChoice } from "../settings/FormPieces";
import { EXPERTISE_OPTIONS, ROLE_OPTIONS, TONE_OPTIONS, USE_CASE_OPTIONS, toggleUseCase } from "../settings/profile_options";
import { chooseFolder, DEFAULT_FOLDER_TEXT } from "../settings/ProfileSection";

interface AnswerStepProps {
  answers: UserProfile;
  update: (patch: Partial<UserProfile>) => void;
}

export function AboutStep({ answers, update }: AnswerStepProps) {
  // The name field takes the keyboard focus whenever this step is shown (or, when the splash still
  // covers it, as soon as the splash has gone).
  const nameField = useRef<HTMLInputElement>(null);
  useEffect(() => nameField.current?.focus(), []);
  return (
    <div className="flex flex-col gap-[20px] pt-[8px]">
      <FloatingField
        inputRef={nameField}
        data-autofocus
        label="What should I call you? *"
        value={answers.name}
        onChange={(name) => update({ name })}
      />
      <SingleChoice
        question="Which best describes you?"
        options={ROLE_OPTIONS}
        value={answers.role}
        onChange={(role) => update({ role })}
      />
      <FloatingField label="What do you do / your field?" value={answers.field} onChange={(field) => update({ field })} />
      <FloatingField
        label="Company or institution (optional)"
        value={answers.organization}
        onChange={(organization) => update({ organization })}
      />
      <SingleChoice
        question="How technical are you?"
        options={EXPERTISE_OPTIONS}
        value={answers.expertise}
        onChange={(expertise) => update({ expertise })}
      />
    </div>
  );
}

export function WorkStep({ answers, update }: AnswerStepProps) {
  return (
    <div className="flex flex-col gap-[20px] pt-[8px]">
      <div>
        <QuestionLabel>What do you mainly use kivo for?</QuestionLabel>
        <div className="grid grid-cols-2 gap-[8px]">
          {USE_CASE_OPTIONS.map(({ value, label, Icon }) => {
            const chosen = answers.use_cases.includes(value);
            return (
              <button
                key={value}
                type="button"
                aria-pressed={chosen}
                onClick={() => update({ use_cases: toggleUseCase(answers.use_cases, value) })}
                className={cn(
                  "flex items-center gap-[10px] rounded-[12px] border px-[12px] py-[10px] text-left text-[13px] font-medium transition-colors",
                  chosen
                    ? "border-transparent bg-(image:--grad) text-(--accent-ink) shadow-(--glow-soft)"
                    : "border-(--glass-border) bg-secondary text-muted-foreground hover:text-foreground",
                )}
              >
                <Icon size={15} className="shrink-0" />
                {label}
              </button>
            );
          })}
        </div>
      </div>
      <SingleChoice
        question="How should I write back to you?"
        options={TONE_OPTIONS}
        value={answers.tone}
        onChange={(tone) => update({ tone })}
      />
      <FloatingField
        label="Preferred language for generated content"
        value={answers.language}
        onChange={(language) => update({ language })}
      />
    </div>
  );
}

export interface FilesStepProps {
  folder: string | null;
  setFolder: (folder: string | null) => void;
}

export function FilesStep({ folder, setFolder }: FilesStepProps) {
  return (
    <div className="flex flex-col gap-[16px] pt-[8px]">
      <p className="text-[13px] leading-relaxed text-muted-foreground">
        Pick one folder where kivo keeps everything it creates — documents, spreadsheets, exports. It's just a default:
        whenever you name a specific path in a request, kivo uses that instead.
      </p>
      <div>
        <div className="flex items-center gap-[10px] rounded-[12px] border border-(--glass-border) bg-secondary px-[14px] py-[12px]">
          <Folder size={17} className="shrink-0 text-primary" />
          <span className="min-w-0 flex-1 truncate text-[13px]" title={folder ?? undefined} data-folder>
            {folder ?? DEFAULT_FOLDER_TEXT}
          </span>
          <Button
            size="xs"
            variant="ghost"
            className="glass-surface font-semibold"
            startIcon={<FolderOpen size={13} />}
            onClick={() => chooseFolder(setFolder)}
          >
            Choose
          </Button>
        </div>
        {folder !== null && (
          <button
            type="button"
            className="mt-[8px] text-[12.5px] text-muted-foreground hover:text-primary"
            onClick={() => setFolder(null)}
          >
            Reset to default
          </button>
        )}
      </div>
    </div>
  );
}
