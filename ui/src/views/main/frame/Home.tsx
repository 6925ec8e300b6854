// The home: the side navigation with the logo and the two tabs, and the active tab's screen beside it.
import { lazy, Suspense, useRef, type KeyboardEvent } from "react";
import { AnimatePresence, motion } from "motion/react";
import { CpuAi, Settings, type LucideIcon } from "lucide-react";
import primaryLogo from "../../../assets/kivo-primary.png";
import type { AccountInfo } from "../../../ipc/types";
import { cn } from "../../../lib/cn";
import { rovingIndex } from "../../../lib/roving";
import { softSpring, standardTransition } from "../../../lib/motion";
import { MAKER_WEBSITE, PRODUCT_WEBSITE } from "../links";
import { AgentTab } from "../agent/AgentTab";
import type { RunsStoreMembers } from "../runs/useRunsStore";

export type TabId = "home" | "settings";

// Fetched when the tab is first opened.
const SettingsView = lazy(() => import("../settings/SettingsView").then((m) => ({ default: m.SettingsView })));

export const TABS: { id: TabId; label: string; icon: LucideIcon }[] = [
  { id: "home", label: "Agent", icon: CpuAi },
  { id: "settings", label: "Settings", icon: Settings },
];

export interface HomeProps {
  tab: TabId;
  setTab: (tab: TabId) => void;
  account: AccountInfo;
  setAccount: (account: AccountInfo | null) => void;
  runs: RunsStoreMembers;
}

const tabId = (id: TabId) => `main-tab-${id}`;
const panelId = (id: TabId) => `main-panel-${id}`;

export function Home({ tab, setTab, account, setAccount, runs }: HomeProps) {
  // One Tab stop for the tab list (the active tab); the arrow keys, Home and End choose another tab.
  const tabButtons = useRef<(HTMLButtonElement | null)[]>([]);
  const onTabKey = (event: KeyboardEvent, index: number) => {
    const next = rovingIndex(event.key, index, TABS.length, "vertical");
    if (next === null) return;
    event.preventDefault();
    setTab(TABS[next].id);
    tabButtons.current[next]?.focus();
  };

  return (
    <div className="flex h-full">
      <nav className="flex w-[172px] shrink-0 flex-col border-r border-(--glass-border) px-[10px] py-[14px] [background:var(--glass)] shadow-[inset_0_1px_0_var(--glass-hi)]">
        <a href={PRODUCT_WEBSITE} target="_blank" rel="noreferrer" className="block">
          <img src={primaryLogo} alt="kivo" draggable={false} className="h-[120px] w-full object-contain select-none" />
        </a>
        <div className="flex flex-col gap-[4px]" role="tablist" aria-orientation="vertical">
          {TABS.map(({ id, label, icon: Icon }, index) => {
            const active = id === tab;
            return (
              <button
                key={id}
                ref={(el) => void (tabButtons.current[index] = el)}
                type="button"
                role="tab"
                id={tabId(id)}
                aria-selected={active}
                aria-controls={active ? panelId(id) : undefined}
                tabIndex={active ? 0 : -1}
                onKeyDown={(e) => onTabKey(e, index)}
                className={cn(
                  "relative flex items-center rounded-[11px] px-[12px] py-[10px] text-left text-[13.5px] transition-colors",
                  active ? "font-semibold text-primary-foreground" : "text-muted-foreground hover:bg-(--marker-bg) hover:text-foreground",
                )}
                onClick={() => setTab(id)}
              >
                {active && (
                  <motion.span
                    layoutId="nav-highlight"
                    className="absolute inset-0 rounded-[11px] [background:var(--grad)] shadow-[var(--glow-soft),inset_0_1px_0_rgb(255_255_255/0.22)]"
                    transition={softSpring}
                  />
                )}
                <span className="relative flex items-center gap-[10px]">
                  <Icon size={16} />
                  {label}
                </span>
              </button>
            );
          })}
        </div>
        <div className="mt-auto px-[4px]">
          <p className="text-[10px] tracking-[0.08em] text-muted-foreground/45 uppercase">Product by</p>
          <a
            href={MAKER_WEBSITE}
            target="_blank"
            rel="noreferrer"
            className="text-[11.5px] font-medium text-muted-foreground/80 hover:text-foreground"
          >
            Vandrel Technologies
          </a>
        </div>
      </nav>
      <div className="relative min-w-0 flex-1">
        <AnimatePresence mode="wait" initial={false}>
          <motion.div
            key={tab}
            role="tabpanel"
            id={panelId(tab)}
            aria-labelledby={tabId(tab)}
            className="h-full"
            initial={{ opacity: 0, y: 8 }}
            animate={{ opacity: 1, y: 0 }}
            exit={{ opacity: 0, y: -6 }}
            transition={standardTransition}
          >
            {tab === "home" ? (
              <AgentTab account={account} {...runs} />
            ) : (
              <Suspense fallback={null}>
                <SettingsView account={account} setAccount={setAccount} />
              </Suspense>
            )}
          </motion.div>
        </AnimatePresence>
      </div>
    </div>
  );
}
