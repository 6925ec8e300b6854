// The Agent tab: the history sidebar, the home screen or the selected run with its header, and the
// composer. Everything it does to runs goes through the runs store's members.
import { memo, useCallback, useEffect, useMemo, useRef, useState } from "react";
import { AnimatePresence, motion } from "motion/react";
import { Bot, PanelLeft, Square } from "lucide-react";
import { Button } from "../../../components/Button";
import { ErrorBoundary } from "../../../components/ErrorBoundary";
import { toaster } from "../../../components/toast/toaster";
import type { AccountInfo } from "../../../ipc/types";
import { cn } from "../../../lib/cn";
import { forgetEditHistory } from "../../../lib/editHistory";
import { standardTransition } from "../../../lib/motion";
import type { RunRecord } from "../runs/runRecord";
import type { RunsStoreMembers } from "../runs/useRunsStore";
import { RunTranscript } from "../transcript/RunTranscript";
import { Composer } from "./Composer";
import { pickGreeting } from "./greeting";
import { pickIdeas, type PromptIdea } from "./promptIdeas";
import { isActive, StatusBadge, StatusDot } from "./runStatus";
import { sendOrSpawn } from "./sendPath";
import { Sidebar } from "./Sidebar";

export interface AgentTabProps extends RunsStoreMembers {
  account: AccountInfo;
}

export function AgentTab({ account, runs, selectedId, select, spawn, send, confirm, cancel, remove }: AgentTabProps) {
  const [text, setText] = useState("");
  const [sending, setSending] = useState(false);
  const sendingNow = useRef(false); // set at once, before the re-render
  const [sidebarShown, setSidebarShown] = useState(true);
  // "Collapse sidebar" and "Show chats" replace each other: the keyboard focus goes from one to the other.
  const collapseButton = useRef<HTMLButtonElement>(null);
  const showChatsButton = useRef<HTMLButtonElement>(null);
  const sidebarToggled = useRef(false);
  useEffect(() => {
    if (!sidebarToggled.current) return;
    sidebarToggled.current = false;
    (sidebarShown ? collapseButton : showChatsButton).current?.focus();
  }, [sidebarShown]);
  const toggleSidebar = useCallback((shown: boolean) => {
    sidebarToggled.current = true;
    setSidebarShown(shown);
  }, []);
  const collapseSidebar = useCallback(() => toggleSidebar(false), [toggleSidebar]);
  const [ideas, setIdeas] = useState(() => pickIdeas());
  const inputRef = useRef<HTMLTextAreaElement>(null);
  // Typing goes to the composer when the tab appears (after onboarding, say), unless something else holds
  // the keyboard focus (the tab button it was opened with).
  useEffect(() => {
    const active = document.activeElement;
    if (!active || active === document.body) inputRef.current?.focus();
  }, []);
  const greeting = useMemo(() => pickGreeting(account.name, new Date().getHours()), [account.name]);

  const selected = runs.find((r) => r.id === selectedId) ?? null;
  // The run a message continues: none while the selected id has no record yet (a new run then).
  const selectedRunId = selected?.id ?? null;

  const sendPath = useCallback(
    async (message: string, newChat: boolean) => {
      if (message === "" || sendingNow.current) return;
      sendingNow.current = true;
      setSending(true);
      try {
        const error = await sendOrSpawn(message, newChat, selectedRunId, { send, spawn });
        if (error !== null) toaster.error(error);
      } finally {
        sendingNow.current = false;
        setSending(false);
      }
    },
    [selectedRunId, send, spawn],
  );
  const followup = useCallback((message: string) => void sendPath(message, false), [sendPath]);

  const submit = (newChat: boolean) => {
    const trimmed = text.trim();
    if (trimmed === "" || sendingNow.current) return;
    setText("");
    forgetEditHistory();
    void sendPath(trimmed, newChat);
  };

  const newChat = useCallback(() => {
    select(null);
    setText("");
    setIdeas(pickIdeas());
  }, [select]);

  const chooseIdea = (idea: PromptIdea) => {
    setText(idea.text);
    inputRef.current?.focus();
  };

  return (
    <div className="flex h-full">
      <AnimatePresence initial={false}>
        {sidebarShown && (
          <Sidebar
            runs={runs}
            selectedId={selectedId}
            hasSelection={selectedId !== null}
            onSelect={select}
            onNewChat={newChat}
            onRemove={remove}
            onCollapse={collapseSidebar}
            collapseRef={collapseButton}
          />
        )}
      </AnimatePresence>
      <div className="relative flex min-w-0 flex-1 flex-col">
        {!sidebarShown && (
          <div className="absolute top-[10px] left-[12px] z-10">
            <Button
              ref={showChatsButton}
              variant="ghost"
              size="sm"
              className="size-[34px] rounded-[10px] border border-(--glass-border) px-0 glass-surface"
              tooltip="Show chats"
              tooltipPosition="left"
              aria-label="Show chats"
              onClick={() => toggleSidebar(true)}
            >
              <PanelLeft size={16} />
            </Button>
          </div>
        )}
        <ChatPane
          selected={selected}
          roomForShowChats={!sidebarShown}
          greeting={greeting}
          cancel={cancel}
          confirm={confirm}
          onFollowup={followup}
        />
        <Composer
          text={text}
          setText={setText}
          sending={sending}
          selected={selected}
          ideas={ideas}
          inputRef={inputRef}
          onIdea={chooseIdea}
          onSubmit={submit}
        />
      </div>
    </div>
  );
}

interface ChatPaneProps {
  selected: RunRecord | null;
  roomForShowChats: boolean;
  greeting: string;
  cancel: (runId: string) => void;
  confirm: (runId: string, confirmId: string, approved: boolean) => void;
  onFollowup: (message: string) => void;
}

// The home screen or the selected run. Kept apart from the composer so that typing, which changes the
// composer's text with every key, does not render the transcript (and the list of chats) again.
const ChatPane = memo(function ChatPane({ selected, roomForShowChats, greeting, cancel, confirm, onFollowup }: ChatPaneProps) {
  return (
    <div className="relative min-h-0 flex-1">
      <AnimatePresence mode="wait" initial={false}>
        <motion.div
          key={selected?.id ?? "home"}
          className="flex h-full flex-col"
          initial={{ opacity: 0, y: 8 }}
          animate={{ opacity: 1, y: 0 }}
          exit={{ opacity: 0 }}
          transition={standardTransition}
        >
          {selected ? (
            <>
              <RunHeader run={selected} roomForShowChats={roomForShowChats} onStop={() => cancel(selected.id)} />
              <div className="min-h-0 flex-1">
                <ErrorBoundary
                  resetKey={selected}
                  fallback={
                    <p role="alert" className="p-[24px] text-[13px] text-muted-foreground">
                      This run could not be shown.
                    </p>
                  }
                >
                  <RunTranscript
                    record={selected}
                    onConfirm={(confirmId, approved) => confirm(selected.id, confirmId, approved)}
                    onFollowup={onFollowup}
                  />
                </ErrorBoundary>
              </div>
            </>
          ) : (
            <HomeScreen greeting={greeting} />
          )}
        </motion.div>
      </AnimatePresence>
    </div>
  );
});

function HomeScreen({ greeting }: { greeting: string }) {
  return (
    <div className="flex h-full flex-col items-center justify-center gap-[10px] px-[24px] text-center" data-testid="agent-home">
      <div className="mb-[6px] flex size-[4rem] items-center justify-center rounded-full border border-(--glass-border) text-primary [background:var(--glass)] shadow-[var(--glow-soft),inset_0_1px_0_var(--glass-hi)]">
        <Bot size={28} aria-hidden />
      </div>
      <p className="text-[12.5px] text-muted-foreground">What should I get done?</p>
      <h1 className="text-[24px] font-bold tracking-tight">{greeting}</h1>
    </div>
  );
}

function RunHeader({ run, roomForShowChats, onStop }: { run: RunRecord; roomForShowChats: boolean; onStop: () => void }) {
  return (
    <div className={cn("flex shrink-0 items-center gap-[10px] border-b border-(--glass-border) py-[12px] pr-[16px]", roomForShowChats ? "pl-[4rem]" : "pl-[20px]")}>
      <StatusDot status={run.status} />
      <h2 className="min-w-0 truncate text-[14px] font-bold">{run.title}</h2>
      <StatusBadge status={run.status} />
      <span className="flex-1" />
      {isActive(run.status) && (
        <Button
          size="sm"
          variant="ghost"
          className="h-[30px] gap-[6px] rounded-[8px] border border-(--danger-border) bg-(--danger-bg) px-[10px] text-[12.5px] text-destructive hover:bg-(--danger-bg) hover:text-destructive"
          startIcon={<Square size={11} fill="currentColor" />}
          tooltip="Stop this run"
          tooltipPosition="left"
          onClick={onStop}
        >
          Stop
        </Button>
      )}
    </div>
  );
}
