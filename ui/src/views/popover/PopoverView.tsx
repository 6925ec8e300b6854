// The popover: the captured selection, five quick actions and a typed instruction; the streamed answer of
// a text action, pasted over the selection by itself or shown with Copy, Insert, Regenerate and a
// follow-up; tasks handed to the agent. Every request takes a generation, and a message of an earlier
// one (an older channel after a reset or a newer request) is dropped, so an old answer is never shown
// or pasted.
import { useCallback, useEffect, useLayoutEffect, useRef, useState, type KeyboardEvent, type MouseEvent } from "react";
import { AnimatePresence, motion } from "motion/react";
import { CircleAlert, LoaderCircle, Sparkles, CornerDownLeft } from "lucide-react";
import {
  applyReplacement,
  beginPopoverDrag,
  copyResult,
  getSelection,
  hidePopover,
  resizePopover,
  runTextAction,
  spawnAgent,
  startDragging,
} from "../../ipc/commands";
import { listen } from "../../ipc/client";
import { EVENTS, useEvent } from "../../ipc/events";
import type { ChatTurn, SelectionRecord, TextAction, TextActionEvent } from "../../ipc/types";
import { toaster } from "../../components/toast/toaster";
import { cn } from "../../lib/cn";
import { forgetEditHistory } from "../../lib/editHistory";
import { EASE_OUT } from "../../lib/motion";
import { ACTIONS, AUTO_REPLACE_ACTIONS, MAX_INPUT_HEIGHT, QUICK_ACTIONS, actionRow, popoverSize, type ActionRow, type ViewState } from "./popoverActions";
import { SelectionChip } from "./SelectionChip";
import { ResultPanel } from "./ResultPanel";
import { PopoverHint } from "./PopoverHint";
import { followKeys, type KeysHeld } from "./keysHeld";
import { useFreshPage } from "./freshPage";

export const COPIED_MS = 1400;

// Shown when an answer that should have replaced the selection came back empty.
export const EMPTY_ANSWER_ERROR = "The answer came back empty, so nothing was replaced.";

const PANEL_MOTION = {
  initial: { opacity: 0, y: 6, scale: 0.985 },
  animate: { opacity: 1, y: 0, scale: 1 },
  exit: { opacity: 0, scale: 0.985 },
  transition: { duration: 0.24, ease: EASE_OUT },
};

// The result panel shows the same drop shadows as an image (PANEL_SHADOWS in panelShadow.ts): keep the two
// alike.
const PANEL =
  "floating-panel flex h-full w-full flex-col overflow-hidden rounded-[18px] [backdrop-filter:blur(24px)_saturate(1.6)] " +
  "[box-shadow:var(--glow),0_2px_12px_rgba(0,0,0,0.35),inset_0_1px_0_var(--glass-hi)]";

// A press of the primary button outside any control starts a window drag.
function startDrag(e: MouseEvent) {
  if (e.button !== 0) return;
  if ((e.target as Element).closest("input, textarea, button, a")) return;
  beginPopoverDrag()
    .catch(() => {})
    .finally(() => startDragging().catch(() => {}));
}

// Calls back at the next frame, or soon where the page draws none (a hidden window); gives the way to
// cancel it.
function nextFrame(callback: () => void): () => void {
  if (document.visibilityState === "visible" && typeof requestAnimationFrame === "function") {
    const frame = requestAnimationFrame(callback);
    return () => cancelAnimationFrame(frame);
  }
  const timer = setTimeout(callback, 16);
  return () => clearTimeout(timer);
}

const isOffice = (s: SelectionRecord | null) => s?.office_app === "word" || s?.office_app === "excel";

export function PopoverView() {
  const [selection, setSelection] = useState<SelectionRecord | null>(null);
  const [loading, setLoading] = useState(true);
  const [view, setView] = useState<ViewState>("compose");
  const [action, setAction] = useState<ActionRow | null>(null);
  const [compose, setCompose] = useState("");
  const [followUp, setFollowUp] = useState("");
  const [output, setOutput] = useState("");
  const [streaming, setStreaming] = useState(false);
  const [error, setError] = useState<string | null>(null);
  const [copied, setCopied] = useState(false);
  const [inserting, setInserting] = useState(false);
  const [growth, setGrowth] = useState(0);

  const generation = useRef(0);
  const history = useRef<ChatTurn[]>([]);
  const autoReplace = useRef(false);
  const last = useRef<{ text: string; instruction: string | null }>({ text: "", instruction: null });
  const baseHeight = useRef<number | null>(null);
  const selectionRef = useRef<SelectionRecord | null>(null);
  selectionRef.current = selection;
  const composeRef = useRef<HTMLTextAreaElement>(null);
  const copiedTimer = useRef<ReturnType<typeof setTimeout> | null>(null);
  useEffect(() => () => void (copiedTimer.current && clearTimeout(copiedTimer.current)), []);

  const text = selection?.text ?? "";
  const hasText = text !== "";
  const officeMode = isOffice(selection);
  const captureError = !loading && selection?.error ? selection.error : null;

  const reset = useCallback(() => {
    generation.current += 1;
    history.current = [];
    autoReplace.current = false;
    setView("compose");
    setAction(null);
    setCompose("");
    setFollowUp("");
    setOutput("");
    setError(null);
    setStreaming(false);
    setCopied(false);
    setInserting(false);
    forgetEditHistory();
  }, []);

  // --- the page starts afresh while hidden now and then
  const opened = useFreshPage(streaming || inserting || view === "working");

  // --- native events and the first selection
  // The first selection is asked for once new ones are listened to: one published while the page starts
  // is not missed, and an answer is never older than an event before it.
  useEffect(() => {
    let active = true;
    const show = (record: SelectionRecord | null) => {
      if (!active) return;
      setSelection(record);
      setLoading(false);
    };
    const subscribed = listen<SelectionRecord>(EVENTS.selectionNew, (e) => show(e.payload));
    subscribed.then(() => getSelection()).then(show, () => {});
    return () => {
      active = false;
      subscribed.then((stop) => stop()).catch(() => {});
    };
  }, []);
  useEvent(EVENTS.selectionCapturing, () => {
    opened();
    setLoading(true);
    reset();
  });

  // --- the keys held in the window: the popover hides only once they are released
  const keys = useRef<KeysHeld | null>(null);
  useEffect(() => {
    const followed = followKeys(window);
    keys.current = followed;
    return () => followed.stop();
  }, []);
  const afterKeys = (): Promise<void> => keys.current?.released() ?? Promise.resolve();
  const hideAfterKeys = () => void afterKeys().then(() => hidePopover().catch(() => {}));

  // --- Escape hides the popover, whatever it shows (once it is released)
  useEffect(() => {
    const onKey = (e: globalThis.KeyboardEvent) => {
      if (e.key !== "Escape") return;
      e.preventDefault();
      if (!e.repeat) hideAfterKeys();
    };
    window.addEventListener("keydown", onKey);
    return () => window.removeEventListener("keydown", onKey);
  }, []); // hideAfterKeys reads refs only

  // --- the window's size follows the situation
  useEffect(() => {
    const [width, height] = popoverSize({ view, loading, officeMode, hasText, growth: view === "compose" && !loading ? growth : 0 });
    resizePopover(width, height).catch(() => {});
  }, [view, loading, selection, growth, officeMode, hasText]);

  // --- the compose input grows with its text
  useLayoutEffect(() => {
    const input = composeRef.current;
    if (view !== "compose" || !input) return;
    input.style.height = "auto";
    const scroll = input.scrollHeight;
    if (baseHeight.current === null) baseHeight.current = scroll;
    const height = Math.min(scroll, MAX_INPUT_HEIGHT);
    input.style.height = `${height}px`;
    setGrowth(Math.max(0, height - baseHeight.current));
  }, [compose, view, loading, selection]);

  // --- the compose input takes the focus in compose, again after every new selection
  useEffect(() => {
    if (view === "compose" && !loading) composeRef.current?.focus();
  }, [view, loading, selection]);

  // --- hand-offs to the agent
  const handOff = (prompt: string, attachment: string | null, officeApp: SelectionRecord["office_app"]) => {
    spawnAgent(prompt, attachment, officeApp).catch(() => {});
    hideAfterKeys();
    reset();
  };

  // --- one request of a text action
  const fail = (message: string, toast: boolean) => {
    setError(message);
    setStreaming(false);
    autoReplace.current = false;
    setView("result");
    if (toast) toaster.error(message);
  };

  // The native side hides the popover to paste: not while a key pressed here is still down.
  const paste = (full: string, gen: number) => {
    afterKeys()
      .then(() => applyReplacement(full))
      .then(
        () => {
          if (generation.current === gen) reset();
        },
        (err) => {
          if (generation.current !== gen) return;
          autoReplace.current = false;
          setView("result");
          setError(String(err));
          setInserting(false);
        },
      );
  };

  const start = (row: ActionRow, instruction: string | null, requestText: string, followUpRequest: boolean) => {
    if (requestText === "" && (instruction ?? "") === "") return;
    const gen = ++generation.current;
    const requestHistory = followUpRequest ? [...history.current] : [];
    const userTurn = instruction ?? row.historyText;
    last.current = { text: requestText, instruction };
    const mayReplace = requestText !== "" && selectionRef.current?.supports_replace === true && !followUpRequest;
    const customReplace = mayReplace && row.id === "custom";
    autoReplace.current = mayReplace && AUTO_REPLACE_ACTIONS.has(row.id);
    setAction(row);
    setOutput("");
    setError(null);
    setCompose("");
    setCopied(false);
    setInserting(false);
    setStreaming(true);
    setView(autoReplace.current || customReplace ? "working" : "result");

    // A failed stream arrives twice (an "error" message, then the rejection with the same text): it is
    // shown once.
    let failed = false;
    // The pieces of the answer are shown once a frame at most, however often they come: each piece shown
    // renders the view again and hands the Markdown view its text again.
    let pieces = "";
    let cancelPieces: (() => void) | null = null;
    const showPieces = () => {
      cancelPieces?.();
      cancelPieces = null;
      const added = pieces;
      pieces = "";
      if (added !== "" && generation.current === gen) setOutput((o) => o + added);
    };
    const onEvent = (event: TextActionEvent) => {
      if (generation.current !== gen) return;
      if (event.type !== "delta") showPieces();
      switch (event.type) {
        case "handoff":
          handOff(event.prompt, event.attachment ?? null, null);
          break;
        case "mode":
          if (customReplace && event.replace) {
            autoReplace.current = true;
          } else {
            autoReplace.current = false;
            setView("result");
          }
          break;
        case "delta":
          pieces += event.text;
          cancelPieces ??= nextFrame(showPieces);
          break;
        case "done":
          setStreaming(false);
          if (event.full !== "") {
            history.current = [
              ...requestHistory,
              { role: "user", content: userTurn },
              { role: "assistant", content: event.full },
            ];
          }
          if (autoReplace.current) {
            if (event.full.trim() !== "") paste(event.full, gen);
            else fail(EMPTY_ANSWER_ERROR, false);
          }
          break;
        case "error":
          failed = true;
          fail(event.message, true);
          break;
      }
    };
    runTextAction(row.id as TextAction, requestText, instruction, requestHistory, onEvent).catch((err) => {
      if (generation.current === gen && !failed) fail(String(err), true);
    });
  };

  const submitCompose = (toAgent: boolean) => {
    const instruction = compose.trim();
    if (instruction === "") return;
    if (officeMode) return handOff(instruction, null, selection?.office_app ?? null);
    if (toAgent) return handOff(instruction, selection ? selection.text : null, null);
    history.current = [];
    start(actionRow("custom"), instruction, text, false);
  };

  const submitFollowUp = (toAgent: boolean) => {
    const instruction = followUp.trim();
    if (instruction === "") return;
    if (toAgent) return handOff(instruction, selection ? selection.text : null, null);
    setFollowUp("");
    start(actionRow("custom"), instruction, text, true);
  };

  const onComposeKey = (e: KeyboardEvent<HTMLTextAreaElement>) => {
    if (e.key !== "Enter" || e.shiftKey || e.nativeEvent.isComposing) return;
    e.preventDefault();
    submitCompose(e.ctrlKey);
  };

  const insert = () => {
    setInserting(true);
    paste(output, generation.current);
  };

  const copy = () => {
    copyResult(output).then(
      () => {
        setCopied(true);
        if (copiedTimer.current) clearTimeout(copiedTimer.current);
        copiedTimer.current = setTimeout(() => setCopied(false), COPIED_MS);
      },
      () => {},
    );
  };

  const regenerate = () => {
    if (!action) return;
    history.current = [];
    start(action, last.current.instruction, last.current.text, false);
  };

  const discard = () => setSelection((s) => (s ? { ...s, text: "" } : s));

  // --- what shows
  const panelKey = captureError ? "capture-error" : view;
  let panel;
  if (captureError) {
    panel = (
      <div className={cn(PANEL, "flex-row items-center gap-[10px] px-[16px]")} data-testid="capture-error" onMouseDown={startDrag}>
        <CircleAlert size={15} className="shrink-0 text-(--danger)" aria-hidden />
        <p className="text-[13px] text-(--text-dim)">{captureError}</p>
      </div>
    );
  } else if (view === "working") {
    const row = action ?? ACTIONS[0];
    panel = (
      <div
        className={cn(PANEL, "cursor-grab items-center justify-center gap-[8px] px-[16px]")}
        data-testid="working"
        onMouseDown={startDrag}
        role="status"
      >
        <LoaderCircle size={20} className="animate-spin text-primary" aria-hidden />
        <p className="flex items-center gap-[6px] text-[13px] font-semibold">
          <row.Icon size={14} className="text-primary" aria-hidden />
          {row.id === "custom" ? "Editing" : row.label}…
        </p>
        <p className="text-[12px] text-(--text-dim)">Replacing your selection in place</p>
      </div>
    );
  } else if (view === "result") {
    panel = (
      <ResultPanel
        panelClass={PANEL}
        action={action ?? ACTIONS[5]}
        selection={selection}
        output={output}
        streaming={streaming}
        error={error}
        copied={copied}
        inserting={inserting}
        followUp={followUp}
        setFollowUp={setFollowUp}
        onBack={reset}
        onCopy={copy}
        onRegenerate={regenerate}
        onInsert={insert}
        onFollowUp={submitFollowUp}
        onHeaderMouseDown={startDrag}
      />
    );
  } else {
    const centred = !loading && (!hasText || officeMode);
    panel = (
      <div
        className={cn(PANEL, "cursor-grab gap-[8px] p-[10px]", centred && "justify-center")}
        data-testid="compose"
        onMouseDown={startDrag}
      >
        {loading ? (
          <div className="glass-surface flex items-center gap-[8px] rounded-[12px] px-[12px] py-[6px] text-[12px] text-(--text-dim)" role="status">
            <LoaderCircle size={13} className="animate-spin text-primary" aria-hidden />
            Reading your selection…
          </div>
        ) : (
          hasText &&
          !officeMode && (
            <>
              <SelectionChip text={text} onDiscard={discard} cut={selection?.supports_replace === false} />
              <div className="flex gap-[6px]" role="group" aria-label="Quick actions">
                {QUICK_ACTIONS.map((row) => (
                  <button
                    key={row.id}
                    type="button"
                    data-hint={row.label}
                    aria-label={row.label}
                    className="glass-surface flex h-[36px] flex-1 items-center justify-center rounded-[10px] text-(--text) transition-[transform,background-color,box-shadow] duration-150 hover:bg-(--marker-bg) hover:shadow-[inset_0_0_0_1px_var(--marker-border)] active:scale-[0.93]"
                    onClick={() => {
                      history.current = [];
                      start(row, null, text, false);
                    }}
                  >
                    <row.Icon size={17} aria-hidden />
                  </button>
                ))}
              </div>
            </>
          )
        )}
        {/* No <form>: the web engine keeps every form element that was ever in the page alive. */}
        <div className="flex items-start gap-[8px] rounded-[12px] border border-(--border) bg-(--bg-input) px-[10px] py-[7px] transition-[border-color,box-shadow] duration-150 focus-within:border-(--accent) focus-within:shadow-[0_0_0_3px_var(--marker-bg)]">
          <Sparkles size={15} className="mt-[4px] shrink-0 text-primary" aria-hidden />
          <textarea
            ref={composeRef}
            // A panel that mounts after its selection arrived (its entry waited for the one before to
            // leave) takes the focus itself.
            autoFocus={!loading}
            rows={1}
            value={compose}
            aria-label="Instruction"
            placeholder={officeMode ? "Ask kivo to edit this…" : hasText ? "Ask AI to edit the selection…" : "Ask AI to write…"}
            onChange={(e) => setCompose(e.target.value)}
            onKeyDown={onComposeKey}
            className="!m-0 min-w-0 flex-1 resize-none !rounded-none !border-0 !bg-transparent !px-0 !py-[2px] text-[13px] leading-[1.625] !shadow-none"
          />
          <button
            type="button"
            data-hint="Run"
            aria-label="Run"
            disabled={compose.trim() === ""}
            onClick={() => submitCompose(false)}
            className="primary-action flex size-[26px] shrink-0 items-center justify-center rounded-[8px] disabled:opacity-45"
          >
            <CornerDownLeft size={14} aria-hidden />
          </button>
        </div>
      </div>
    );
  }

  return (
    <div className="h-full w-full" data-view="popover">
      <AnimatePresence mode="wait" initial={false}>
        <motion.div key={panelKey} className="h-full w-full" {...PANEL_MOTION}>
          {panel}
        </motion.div>
      </AnimatePresence>
      <PopoverHint resetKey={`${panelKey}:${loading}`} />
    </div>
  );
}
