// The Settings tab: a navigation column with six sections and the save-status line, and the section
// shown. Every edit is saved without a save button (see useSettingsRecord).
import { useEffect, useState } from "react";
import { AnimatePresence, motion } from "motion/react";
import { Brain, Check, CircleAlert, Globe, Keyboard, Loader2, Palette, UserCog, UserRound, type LucideIcon } from "lucide-react";
import { platformInfo } from "../../../ipc/commands";
import type { AccountInfo, PlatformInfo } from "../../../ipc/types";
import { cn } from "../../../lib/cn";
import { softSpring, standardTransition } from "../../../lib/motion";
import { AccountSection } from "./AccountSection";
import { AppearanceSection } from "./AppearanceSection";
import { BrowserSection } from "./BrowserSection";
import { MemorySection } from "./MemorySection";
import { ProfileSection } from "./ProfileSection";
import { ShortcutsSection } from "./ShortcutsSection";
import { useSettingsRecord, type SaveStatus } from "./useSettingsRecord";

export type SectionId = "account" | "profile" | "appearance" | "shortcuts" | "browser" | "memory";

export const SECTIONS: readonly { id: SectionId; label: string; Icon: LucideIcon }[] = [
  { id: "account", label: "Account", Icon: UserRound },
  { id: "profile", label: "Profile", Icon: UserCog },
  { id: "appearance", label: "Appearance", Icon: Palette },
  { id: "shortcuts", label: "Shortcuts", Icon: Keyboard },
  { id: "browser", label: "Browser", Icon: Globe },
  { id: "memory", label: "Memory", Icon: Brain },
];

export interface SettingsViewProps {
  account: AccountInfo;
  // Replaces the main view's account; null after logging out.
  setAccount: (account: AccountInfo | null) => void;
  // The section shown first; every visit starts on "account".
  initialSection?: SectionId;
}

export function SettingsView({ account, setAccount, initialSection = "account" }: SettingsViewProps) {
  const { record, saving, status, edit, editNow } = useSettingsRecord();
  const [platform, setPlatform] = useState<PlatformInfo | null>(null);
  const [section, setSection] = useState<SectionId>(initialSection);

  useEffect(() => {
    let live = true;
    platformInfo().then(
      (info) => live && setPlatform(info),
      () => {},
    );
    return () => {
      live = false;
    };
  }, []);

  if (!record || !platform)
    return (
      <div className="settings-loading" data-testid="settings-view">
        Loading…
      </div>
    );

  return (
    <div className="flex h-full min-h-0" data-testid="settings-view">
      <nav className="flex w-[208px] shrink-0 flex-col overflow-y-auto border-r border-(--glass-border) p-[12px]">
        <h1 className="mb-[12px] px-[4px] text-[15px] font-bold">Settings</h1>
        <div className="flex flex-col gap-[4px]">
          {SECTIONS.map(({ id, label, Icon }) => {
            const shown = id === section;
            return (
              <button
                key={id}
                type="button"
                aria-current={shown ? "page" : undefined}
                onClick={() => setSection(id)}
                className={cn(
                  "relative flex items-center gap-[10px] rounded-[11px] px-[12px] py-[10px] text-left text-[13.5px] transition-colors",
                  shown ? "font-bold text-(--accent-ink)" : "text-muted-foreground hover:bg-(--marker-bg)",
                )}
              >
                {shown && (
                  <motion.span
                    layoutId="settings-nav-highlight"
                    transition={softSpring}
                    className="absolute inset-0 rounded-[11px] bg-(image:--grad) shadow-(--glow-soft)"
                  />
                )}
                <Icon size={16} className="relative" />
                <span className="relative">{label}</span>
              </button>
            );
          })}
        </div>
        <div className="mt-auto pt-[12px]">
          <SaveStatusLine saving={saving} status={status} />
        </div>
      </nav>
      <div className="min-w-0 flex-1 overflow-y-auto">
        <AnimatePresence mode="wait" initial={false}>
          <motion.div
            key={section}
            data-section={section}
            className="mx-auto flex max-w-[672px] flex-col gap-[20px] px-[32px] py-[28px]"
            initial={{ opacity: 0, y: 8 }}
            animate={{ opacity: 1, y: 0 }}
            exit={{ opacity: 0, y: -6 }}
            transition={standardTransition}
          >
            {section === "account" && <AccountSection account={account} setAccount={setAccount} />}
            {section === "profile" && <ProfileSection record={record} edit={edit} />}
            {section === "appearance" && <AppearanceSection record={record} edit={edit} editNow={editNow} />}
            {section === "shortcuts" && <ShortcutsSection record={record} edit={edit} platform={platform} />}
            {section === "browser" && <BrowserSection />}
            {section === "memory" && <MemorySection />}
          </motion.div>
        </AnimatePresence>
      </div>
    </div>
  );
}

// "Saving…" while a save is under way, then the outcome of the save that finished last.
function SaveStatusLine({ saving, status }: { saving: boolean; status: SaveStatus | null }) {
  const key = saving ? "saving" : status ? (status.ok ? "ok" : "failed") : "none";
  return (
    <div className="min-h-[18px] text-[12px] text-muted-foreground" role="status" data-save-status={key}>
      <AnimatePresence mode="wait" initial={false}>
        {key !== "none" && (
          <motion.p
            key={key + (status?.text ?? "")}
            initial={{ opacity: 0 }}
            animate={{ opacity: 1 }}
            exit={{ opacity: 0 }}
            transition={standardTransition}
            className={cn(
              "flex items-start gap-[6px] break-words",
              key === "ok" && "text-(--ok)",
              key === "failed" && "text-destructive",
            )}
          >
            {saving ? (
              <>
                <Loader2 size={13} className="mt-[2px] shrink-0 animate-spin" /> Saving…
              </>
            ) : status?.ok ? (
              <>
                <Check size={13} className="mt-[2px] shrink-0" /> {status.text}
              </>
            ) : (
              <>
                <CircleAlert size={13} className="mt-[2px] shrink-0" /> {status?.text}
              </>
            )}
          </motion.p>
        )}
      </AnimatePresence>
    </div>
  );
}
