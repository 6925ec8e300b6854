// The Memory section: the facts the agent remembers about the user, each with "Forget this".
import { useEffect, useState } from "react";
import { Brain, Trash2 } from "lucide-react";
import { memoryDelete, memoryList } from "../../../ipc/commands";
import type { MemoryEntry } from "../../../ipc/types";
import { Button } from "../../../components/Button";
import { toaster } from "../../../components/toast/toaster";
import { SectionCard } from "./SectionCard";

export const EMPTY_MEMORY_TEXT = "Nothing remembered yet — the agent saves durable facts here as you work with it.";

export function MemorySection() {
  const [entries, setEntries] = useState<MemoryEntry[] | null>(null);
  const [forgetting, setForgetting] = useState<string | null>(null);

  useEffect(() => {
    let shown = true;
    memoryList().then(
      (list) => shown && setEntries(Array.isArray(list) ? list : []),
      () => shown && setEntries([]),
    );
    return () => {
      shown = false;
    };
  }, []);

  const forget = (id: string) => {
    setForgetting(id);
    memoryDelete(id)
      .then(
        () => setEntries((list) => (list ? list.filter((e) => e.id !== id) : list)),
        (err: unknown) => void toaster.error(String(err)),
      )
      .finally(() => setForgetting(null));
  };

  return (
    <SectionCard Icon={Brain} title="Memory" subtitle="What the agent remembers about you across chats.">
      {entries === null ? (
        <p className="text-[13px] text-muted-foreground">Loading…</p>
      ) : entries.length === 0 ? (
        <p className="text-[13px] text-muted-foreground">{EMPTY_MEMORY_TEXT}</p>
      ) : (
        <ul className="flex flex-col gap-[8px]">
          {entries.map((entry) => (
            <li
              key={entry.id}
              className="flex items-center gap-[10px] rounded-[12px] border border-(--glass-border) bg-secondary px-[14px] py-[10px]"
            >
              <span className="min-w-0 flex-1 text-[13px] break-words">{entry.content}</span>
              <Button
                size="xs"
                variant="ghost"
                tooltip="Forget this"
                aria-label="Forget this"
                loading={forgetting === entry.id}
                onClick={() => forget(entry.id)}
                className="size-[28px] shrink-0 p-0 text-muted-foreground hover:bg-(--danger-bg) hover:text-destructive"
              >
                <Trash2 size={13} />
              </Button>
            </li>
          ))}
        </ul>
      )}
    </SectionCard>
  );
}
