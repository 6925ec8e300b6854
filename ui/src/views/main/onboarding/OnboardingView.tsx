// The first-run screen: three steps (who the user is, how they work, where files go); finishing stores
// the name on the account and the answers, the folder and `onboarded` in the settings.
import { useEffect, useState } from "react";
import { AnimatePresence, motion } from "motion/react";
import { ArrowLeft, ArrowRight, Check, Sparkles } from "lucide-react";
import { getConfig, setConfig, updateAccountName } from "../../../ipc/commands";
import type { AccountInfo, UserProfile } from "../../../ipc/types";
import { Button } from "../../../components/Button";
import { toaster } from "../../../components/toast/toaster";
import { cn } from "../../../lib/cn";
import { standardTransition } from "../../../lib/motion";
import { AboutStep, FilesStep, WorkStep } from "./OnboardingSteps";
import { emptyAnswers, finishedRecord, hasName, startingAnswers } from "./onboarding_answers";

export const STEPS = [
  { key: "about", name: "About you" },
  { key: "work", name: "How you work" },
  { key: "files", name: "Where files go" },
] as const;

export const NAME_FIRST_HINT = "Tell me your name first";
export const SKIP_HINT = "Tell me your name first — everything else here is optional";

export interface OnboardingViewProps {
  account: AccountInfo | null;
  setAccount: (account: AccountInfo) => void;
  onDone: () => void;
}

export function OnboardingView({ account, setAccount, onDone }: OnboardingViewProps) {
  const [step, setStep] = useState(0);
  const [answers, setAnswers] = useState<UserProfile>(() => emptyAnswers(account));
  const [folder, setFolder] = useState<string | null>(null);
  const [finishing, setFinishing] = useState(false);

  useEffect(() => {
    let live = true;
    getConfig().then(
      (config) => {
        const start = live ? startingAnswers(config, account) : null;
        if (!start) return;
        setAnswers(start.answers);
        setFolder(start.folder);
      },
      () => {},
    );
    return () => {
      live = false;
    };
    // The settings are read once, when the view opens.
  }, []);

  const named = hasName(answers);
  const last = step === STEPS.length - 1;

  const finish = async () => {
    if (!hasName(answers) || finishing) return;
    setFinishing(true);
    const name = answers.name.trim();
    try {
      const [config, updated] = await Promise.all([getConfig(), updateAccountName(name)]);
      await setConfig(finishedRecord(config, answers, folder));
      setAccount(updated);
      onDone();
    } catch (err) {
      toaster.error(String(err));
      setFinishing(false);
    }
  };

  const next = () => {
    if (step === 0 && !named) return;
    if (last) void finish();
    else setStep(step + 1);
  };

  const back = () => setStep((s) => Math.max(0, s - 1));

  const update = (patch: Partial<UserProfile>) => setAnswers((a) => ({ ...a, ...patch }));

  return (
    <div className="flex h-full items-center justify-center p-[24px]">
      <motion.div
        className="glass-card flex max-h-[88%] w-full max-w-[512px] flex-col overflow-hidden rounded-[16px] backdrop-saturate-[1.6]"
        initial={{ opacity: 0, y: 10, scale: 0.985 }}
        animate={{ opacity: 1, y: 0, scale: 1 }}
        transition={standardTransition}
      >
        <header className="flex flex-col gap-[16px] px-[32px] pt-[32px] pb-[20px]">
          <div className="flex items-center gap-[12px]">
            <span className="glass-surface flex size-[40px] shrink-0 items-center justify-center rounded-full text-primary">
              <Sparkles size={20} />
            </span>
            <div>
              <h1 className="text-[18px] font-bold tracking-tight">Let's set up kivo</h1>
              <p className="text-[13px] text-muted-foreground">A minute now makes every answer more useful.</p>
            </div>
          </div>
          <ol className="grid grid-cols-3 gap-[8px]" aria-label="Progress">
            {STEPS.map((s, i) => (
              <li key={s.key} className="flex flex-col gap-[6px]" aria-current={i === step ? "step" : undefined}>
                <span
                  className={cn("h-[4px] rounded-full", i <= step ? "bg-(image:--grad)" : "bg-(--glass-border)")}
                  data-filled={i <= step}
                />
                <span
                  className={cn(
                    "text-[11px]",
                    i === step ? "font-semibold text-foreground" : "text-muted-foreground opacity-70",
                  )}
                >
                  {s.name}
                </span>
              </li>
            ))}
          </ol>
        </header>
        <div className="min-h-0 flex-1 overflow-y-auto px-[32px] py-[8px]">
          <AnimatePresence mode="wait" initial={false}>
            <motion.div
              key={step}
              data-step={STEPS[step].key}
              initial={{ opacity: 0, x: 12 }}
              animate={{ opacity: 1, x: 0 }}
              exit={{ opacity: 0, x: -12 }}
              transition={standardTransition}
            >
              {step === 0 && <AboutStep answers={answers} update={update} />}
              {step === 1 && <WorkStep answers={answers} update={update} />}
              {step === 2 && <FilesStep folder={folder} setFolder={setFolder} />}
            </motion.div>
          </AnimatePresence>
        </div>
        <footer className="flex items-center justify-between gap-[12px] px-[32px] pt-[20px] pb-[28px]">
          <button
            type="button"
            disabled={finishing || !named}
            title={named ? undefined : SKIP_HINT}
            onClick={() => void finish()}
            className="text-[13px] text-muted-foreground transition-colors hover:text-foreground disabled:cursor-default disabled:opacity-50 disabled:hover:text-muted-foreground"
          >
            Skip for now
          </button>
          <div className="flex items-center gap-[8px]">
            {step > 0 && (
              <Button
                variant="ghost"
                disabled={finishing}
                onClick={back}
                startIcon={<ArrowLeft size={14} />}
                className="glass-surface rounded-[12px] font-semibold"
              >
                Back
              </Button>
            )}
            <Button
              disabled={finishing || (step === 0 && !named)}
              loading={finishing}
              tooltip={step === 0 && !named ? NAME_FIRST_HINT : undefined}
              onClick={next}
              startIcon={last ? <Check size={14} /> : undefined}
              endIcon={last ? undefined : <ArrowRight size={14} />}
              className="rounded-[12px] bg-(image:--grad) font-semibold text-(--accent-ink) shadow-(--glow-soft) hover:brightness-110"
            >
              {last ? "Finish" : "Continue"}
            </Button>
          </div>
        </footer>
      </motion.div>
    </div>
  );
}
