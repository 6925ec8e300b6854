// The Agent tab's history: "New chat", the collapse button and one row per run, newest first.
import { memo, useState, type Ref } from "react";
import { motion } from "motion/react";
import { PanelLeft, SquarePen, Trash2 } from "lucide-react";
import { Button } from "../../../components/Button";
import { cn } from "../../../lib/cn";
import { standardTransition } from "../../../lib/motion";
import type { RunRecord } from "../runs/runRecord";
import { StatusDot } from "./runStatus";

export interface SidebarProps {
  runs: readonly RunRecord[];
  selectedId: string | null;
  hasSelection: boolean;
  onSelect: (runId: string) => void;
  onNewChat: () => void;
  onRemove: (runId: string) => void;
  onCollapse: () => void;
  collapseRef?: Ref<HTMLButtonElement>;
}

// Rendered again only when its own props change (not with each key typed into the composer beside it).
export const Sidebar = memo(function Sidebar({
  runs,
  selectedId,
  hasSelection,
  onSelect,
  onNewChat,
  onRemove,
  onCollapse,
  collapseRef,
}: SidebarProps) {
  return (
    <motion.aside
      className="flex h-full shrink-0 flex-col overflow-hidden border-r border-(--glass-border)"
      initial={{ width: 0, opacity: 0 }}
      animate={{ width: "15rem", opacity: 1 }}
      exit={{ width: 0, opacity: 0 }}
      transition={standardTransition}
    >
      <div className="flex w-[15rem] items-center justify-between gap-[8px] px-[12px] pt-[12px] pb-[8px]">
        <Button variant="ghost" size="sm" startIcon={<SquarePen size={15} />} disabled={!hasSelection} onClick={onNewChat}>
          New chat
        </Button>
        <Button
          ref={collapseRef}
          variant="ghost"
          size="sm"
          className="size-[32px] px-0"
          tooltip="Collapse sidebar"
          tooltipPosition="right"
          aria-label="Collapse sidebar"
          onClick={onCollapse}
        >
          <PanelLeft size={16} />
        </Button>
      </div>
      <div className="w-[15rem] min-h-0 flex-1 overflow-y-auto px-[8px] pb-[12px]">
        {runs.length === 0 ? (
          <p className="px-[10px] py-[8px] text-[12.5px] text-muted-foreground">No runs yet</p>
        ) : (
          <ul className="flex flex-col gap-[0.25rem]" aria-label="Chats">
            {runs.map((run) => (
              <HistoryRow
                key={run.id}
                run={run}
                selected={run.id === selectedId}
                onSelect={() => onSelect(run.id)}
                onRemove={() => onRemove(run.id)}
              />
            ))}
          </ul>
        )}
      </div>
    </motion.aside>
  );
});

// The delete button is there only in the row under the pointer or with the focus: a button and its icon
// in every row cost the page about 20 KB a chat in the web engine (its own layer and the icon's shapes),
// which grew with every chat in the history.
function HistoryRow({ run, selected, onSelect, onRemove }: { run: RunRecord; selected: boolean; onSelect: () => void; onRemove: () => void }) {
  const deletable = run.status === "done" || run.status === "error";
  const [hovered, setHovered] = useState(false);
  const [focused, setFocused] = useState(false);
  return (
    <li
      className="group relative"
      onPointerEnter={() => setHovered(true)}
      onPointerLeave={() => setHovered(false)}
      onFocus={() => setFocused(true)}
      onBlur={(e) => {
        if (!e.currentTarget.contains(e.relatedTarget as Node | null)) setFocused(false);
      }}
    >
      <div
        role="button"
        tabIndex={0}
        title={run.title}
        aria-current={selected || undefined}
        className={cn(
          // The ring sits inside the row, which the scrolling list would clip at its edges.
          "flex cursor-pointer items-center gap-[8px] rounded-[10px] px-[10px] py-[7px] text-[13px] transition-colors focus-visible:-outline-offset-2",
          selected
            ? "font-semibold text-foreground [background:var(--glass)] shadow-[inset_0_0_0_1px_var(--marker-border)]"
            : "text-muted-foreground hover:bg-(--marker-bg)",
          deletable && "group-hover:pr-[2rem] group-focus-within:pr-[2rem]",
        )}
        onClick={onSelect}
        onKeyDown={(e) => {
          if (e.key === "Enter" || e.key === " ") {
            e.preventDefault();
            onSelect();
          }
        }}
      >
        <StatusDot status={run.status} />
        <span className="min-w-0 flex-1 truncate">{run.title}</span>
      </div>
      {deletable && (hovered || focused) && (
        <button
          type="button"
          title="Delete chat"
          aria-label="Delete chat"
          className="absolute top-1/2 right-[6px] flex size-[24px] -translate-y-1/2 items-center justify-center rounded-[6px] text-muted-foreground hover:bg-(--danger-bg) hover:text-destructive"
          onClick={(e) => {
            e.stopPropagation();
            onRemove();
          }}
        >
          <Trash2 size={13} />
        </button>
      )}
    </li>
  );
}
