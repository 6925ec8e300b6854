// The update gate: while an update is pending nothing else can be used. Its button downloads and installs
// the update with a progress bar; "Check again" asks whether the update is still required.
import { useState } from "react";
import { CloudDownload } from "lucide-react";
import { motion } from "motion/react";
import { getUpdateStatus, installUpdate } from "../../../ipc/commands";
import type { InstallProgress, UpdateInfo } from "../../../ipc/types";
import { cn } from "../../../lib/cn";
import { CARD_BUTTON, CenterCard } from "./CenterCard";

export const UPDATE_FAILED = "Update failed — try again.";

// The percentage a progress message leaves: a download with a known size counts up to 99 (100 is kept
// for the closing message); one of unknown size clears it; any other message means done.
export function progressPercent(message: InstallProgress): number | null {
  if (message.type === "progress") {
    const { downloaded, total } = message;
    if (typeof total !== "number" || total === 0 || !Number.isFinite(total)) return null;
    return Math.min(99, Math.round(((downloaded ?? 0) / total) * 100));
  }
  return 100;
}

export interface UpdateScreenProps {
  update: UpdateInfo;
  setUpdate: (update: UpdateInfo | null) => void;
}

export function UpdateScreen({ update, setUpdate }: UpdateScreenProps) {
  const [installing, setInstalling] = useState(false);
  const [checking, setChecking] = useState(false);
  const [percent, setPercent] = useState<number | null>(null);
  const [error, setError] = useState<string | null>(null);

  const install = () => {
    setInstalling(true);
    setError(null);
    setPercent(0);
    // On success the installer takes over and the program ends; the screen stays as it is.
    installUpdate((message) => setPercent(progressPercent(message))).catch((err: unknown) => {
      setInstalling(false);
      setPercent(null);
      setError(typeof err === "string" && err !== "" ? err : UPDATE_FAILED);
    });
  };

  const checkAgain = () => {
    setChecking(true);
    setError(null);
    getUpdateStatus()
      .then((info) => setUpdate(info ?? null), () => {})
      .finally(() => setChecking(false));
  };

  const shown = percent ?? 0;
  return (
    <CenterCard className="text-center">
      <div className="mx-auto mb-[12px] flex size-[48px] items-center justify-center rounded-full border border-(--glass-border) [background:var(--glass)] shadow-[inset_0_1px_0_var(--glass-hi)]">
        <CloudDownload size={22} className="text-primary" />
      </div>
      <h1 className="bg-clip-text text-[20px] font-bold tracking-tight text-transparent [background-image:var(--grad)]">
        Update required
      </h1>
      <p className="mt-[8px] text-[13px] text-muted-foreground">
        You're on v{update.current_version}. kivo v{update.latest_version} is required to continue.
      </p>
      {installing ? (
        <div className="mt-[24px]">
          <div className="h-[8px] w-full overflow-hidden rounded-full bg-(--glass-border)" role="progressbar" aria-valuenow={shown}>
            <motion.div
              className="h-full rounded-full [background:var(--grad)]"
              initial={false}
              animate={{ width: `${Math.min(100, shown)}%` }}
              transition={{ duration: 0.2 }}
            />
          </div>
          <p className="mt-[12px] text-[12px] text-muted-foreground">
            {shown >= 100 ? "Installing — kivo will restart automatically…" : `Downloading… ${shown}%`}
          </p>
        </div>
      ) : (
        <button type="button" className={cn(CARD_BUTTON, "mt-[24px] h-[40px]")} onClick={install}>
          Update to v{update.latest_version}
        </button>
      )}
      {error !== null && <p className="mt-[12px] text-[12px] text-(--danger)">{error}</p>}
      {!installing && (
        <button
          type="button"
          className="mt-[20px] text-[13px] text-muted-foreground transition-colors hover:text-primary disabled:opacity-50 disabled:hover:text-muted-foreground"
          disabled={checking}
          onClick={checkAgain}
        >
          {checking ? "Checking…" : "Check again"}
        </button>
      )}
    </CenterCard>
  );
}
