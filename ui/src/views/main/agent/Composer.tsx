// The composer bar: what the text will do (steer or continue the selected run, or the prompt ideas),
// the growing text field and the send button.
import { useLayoutEffect, type KeyboardEvent, type RefObject } from "react";
import { ArrowUp, CornerDownRight, LoaderCircle } from "lucide-react";
import { Button } from "../../../components/Button";
import { cn } from "../../../lib/cn";
import type { RunRecord } from "../runs/runRecord";
import type { PromptIdea } from "./promptIdeas";
import { isActive } from "./runStatus";

// The text field grows with its content up to this height (10 rem), then scrolls.
const MAX_INPUT_HEIGHT = 140;

export interface ComposerProps {
  text: string;
  setText: (text: string) => void;
  sending: boolean;
  selected: RunRecord | null;
  ideas: readonly PromptIdea[];
  inputRef: RefObject<HTMLTextAreaElement | null>;
  onIdea: (idea: PromptIdea) => void;
  onSubmit: (newChat: boolean) => void;
}

export function Composer({ text, setText, sending, selected, ideas, inputRef, onIdea, onSubmit }: ComposerProps) {
  const active = selected !== null && isActive(selected.status);
  const canSend = text.trim() !== "" && !sending;

  useLayoutEffect(() => {
    const input = inputRef.current;
    if (!input) return;
    input.style.height = "auto";
    input.style.height = `${Math.min(input.scrollHeight, MAX_INPUT_HEIGHT)}px`;
  }, [text, inputRef]);

  const onKeyDown = (e: KeyboardEvent<HTMLTextAreaElement>) => {
    if (e.key !== "Enter" || e.shiftKey || e.nativeEvent.isComposing) return;
    e.preventDefault();
    onSubmit(e.ctrlKey);
  };

  const placeholder =
    selected === null
      ? "Ask me to do anything — organize files, install something, open Chrome…"
      : active
        ? "Steer this run…"
        : "Reply to continue this chat…";

  return (
    <div className="shrink-0 border-t border-(--glass-border) px-[20px] pt-[10px] pb-[14px] [background:var(--glass)]">
      <div className="mx-auto flex max-w-[64rem] flex-col gap-[8px]">
        {selected !== null ? (
          <div className="flex min-w-0 items-center gap-[6px] px-[4px] text-[12px] text-muted-foreground">
            <CornerDownRight size={13} className="shrink-0 text-primary" aria-hidden />
            <span className="min-w-0 truncate">
              {active ? "Steering" : "Continuing"} <b className="font-semibold text-foreground">{selected.title}</b>
            </span>
            <span className="ml-auto shrink-0 text-[11px]">Enter to send · Ctrl+Enter for a new chat</span>
          </div>
        ) : (
          <div className="flex flex-wrap gap-[8px]">
            {ideas.map((idea) => (
              <button
                key={idea.text}
                type="button"
                data-testid="prompt-idea"
                className="inline-flex items-center gap-[7px] rounded-full border border-(--glass-border) px-[12px] py-[5px] text-[12.5px] text-muted-foreground glass-surface transition-colors hover:border-(--marker-border) hover:text-foreground"
                onClick={() => onIdea(idea)}
              >
                <idea.icon size={13} className="text-primary" aria-hidden />
                {idea.text}
              </button>
            ))}
          </div>
        )}
        <div
          className="flex items-end gap-[8px] rounded-[16px] border border-(--border) bg-(--bg-input) py-[6px] pr-[6px] pl-[14px] transition-[border-color,box-shadow] focus-within:border-primary focus-within:shadow-[0_0_0_3px_var(--marker-bg)]"
        >
          <textarea
            ref={inputRef}
            rows={1}
            value={text}
            placeholder={placeholder}
            aria-label="Message"
            data-autofocus
            className="max-h-[10rem] min-h-[24px] flex-1 resize-none overflow-y-auto border-0 bg-transparent px-0 py-[6px] text-[13.5px] leading-[1.45] shadow-none outline-none placeholder:text-muted-foreground focus-visible:shadow-none"
            onChange={(e) => setText(e.target.value)}
            onKeyDown={onKeyDown}
          />
          <Button
            className={cn("size-[34px] rounded-full px-0 text-primary-foreground [background:var(--grad)] hover:brightness-110")}
            tooltip={active ? "Steer this run" : "Send"}
            aria-label={active ? "Steer this run" : "Send"}
            disabled={!canSend}
            onClick={() => onSubmit(false)}
          >
            {sending ? <LoaderCircle size={16} className="animate-spin" /> : <ArrowUp size={17} />}
          </Button>
        </div>
      </div>
    </div>
  );
}
