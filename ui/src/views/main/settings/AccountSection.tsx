// The Account section: the signed-in account with its plan and "Log out", and the usage bars, refreshed
// while the section is shown.
import { useEffect, useState } from "react";
import { Gauge, LogOut, UserRound } from "lucide-react";
import { authLogout, fetchUsage } from "../../../ipc/commands";
import type { AccountInfo, UsageInfo } from "../../../ipc/types";
import { Badge } from "../../../components/Badge";
import { Button } from "../../../components/Button";
import { toaster } from "../../../components/toast/toaster";
import { cn } from "../../../lib/cn";
import { GLASS_GHOST, SectionCard } from "./SectionCard";
import { clampPercent, sessionResetLabel, weeklyResetLabel } from "./usage_labels";

// While the section is shown the usage is fetched again this often.
export const USAGE_REFRESH_MS = 60_000;

export interface AccountSectionProps {
  account: AccountInfo;
  setAccount: (account: AccountInfo | null) => void;
}

export function AccountSection({ account, setAccount }: AccountSectionProps) {
  const [usage, setUsage] = useState<UsageInfo>(account.usage);
  const [loggingOut, setLoggingOut] = useState(false);

  useEffect(() => {
    let shown = true;
    const refresh = () =>
      fetchUsage().then(
        (u) => shown && setUsage(u),
        () => {},
      );
    refresh();
    const interval = setInterval(refresh, USAGE_REFRESH_MS);
    return () => {
      shown = false;
      clearInterval(interval);
    };
  }, []);

  const logOut = () => {
    setLoggingOut(true);
    authLogout()
      .catch((err: unknown) => void toaster.error(String(err)))
      .finally(() => {
        setLoggingOut(false);
        setAccount(null);
      });
  };

  const now = Date.now();
  return (
    <>
      <SectionCard Icon={UserRound} title="Account" subtitle={account.email}>
        <div className="flex items-center justify-between gap-[12px]">
          <Badge variant="blue" showDot={false}>
            {account.plan.name}
          </Badge>
          <Button
            size="xs"
            variant="ghost"
            loading={loggingOut}
            onClick={logOut}
            startIcon={<LogOut size={13} />}
            className={cn(
              GLASS_GHOST,
              "hover:border-(--danger-border) hover:bg-(--danger-bg) hover:text-destructive",
            )}
          >
            Log out
          </Button>
        </div>
      </SectionCard>
      <SectionCard Icon={Gauge} title="Usage" subtitle="Resets automatically — nothing to manage here.">
        <UsageBar label="Session" pct={usage?.session?.pct_used} reset={sessionResetLabel(usage?.session?.resets_at, now)} />
        <UsageBar label="Weekly" pct={usage?.weekly?.pct_used} reset={weeklyResetLabel(usage?.weekly?.resets_at)} />
      </SectionCard>
    </>
  );
}

function UsageBar({ label, pct, reset }: { label: string; pct: number | undefined; reset: string }) {
  const width = clampPercent(pct ?? 0);
  return (
    <div className="flex flex-col gap-[6px]" data-usage={label}>
      <div className="flex items-baseline justify-between gap-[12px] text-[13px]">
        <span className="font-medium">{label}</span>
        <span className="text-muted-foreground">{reset}</span>
      </div>
      <div className="h-[8px] overflow-hidden rounded-full border border-(--glass-border) bg-(--bg-input)">
        <div
          role="progressbar"
          aria-label={`${label} usage`}
          aria-valuenow={width}
          aria-valuemin={0}
          aria-valuemax={100}
          className="h-full rounded-full bg-(image:--grad) transition-[width] duration-500 ease-out"
          style={{ width: `${width}%` }}
        />
      </div>
    </div>
  );
}
