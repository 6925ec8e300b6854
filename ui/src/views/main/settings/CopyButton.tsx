// A small button that writes a text to the web view's clipboard and shows a check mark for a moment.
import { useEffect, useRef, useState } from "react";
import { Check, Copy } from "lucide-react";
import { Button } from "../../../components/Button";
import { toaster } from "../../../components/toast/toaster";
import { cn } from "../../../lib/cn";

// The check mark stays this long after a copy.
export const COPIED_MS = 1500;

// What a refused or missing clipboard shows, in place of the web view's exception text.
export const COPY_FAILED = "Couldn't copy to the clipboard.";

export function writeClipboard(text: string): Promise<void> {
  const clipboard = typeof navigator === "undefined" ? undefined : navigator.clipboard;
  if (!clipboard) return Promise.reject("the clipboard is not available");
  return clipboard.writeText(text);
}

export interface CopyButtonProps {
  text: string;
  // The hint: a Tooltip on the app's Button, or the element's own title on the plain button.
  title: string;
  // The accessible name, where the hint alone would not tell two buttons apart; the hint by default.
  label?: string;
  disabled?: boolean;
  // A plain icon button instead of the app's `Button`.
  plain?: boolean;
}

export function CopyButton({ text, title, label = title, disabled = false, plain = false }: CopyButtonProps) {
  const [copied, setCopied] = useState(false);
  const timer = useRef<ReturnType<typeof setTimeout> | null>(null);
  useEffect(() => () => void (timer.current && clearTimeout(timer.current)), []);

  const copy = () => {
    if (disabled || text === "") return;
    writeClipboard(text).then(
      () => {
        setCopied(true);
        if (timer.current) clearTimeout(timer.current);
        timer.current = setTimeout(() => setCopied(false), COPIED_MS);
      },
      () => void toaster.error(COPY_FAILED),
    );
  };

  const icon = copied ? <Check size={13} className="text-(--ok)" data-copied /> : <Copy size={13} />;
  const look = "size-[28px] shrink-0 p-0 text-muted-foreground hover:bg-(--marker-bg) hover:text-primary";
  if (plain) {
    return (
      <button
        type="button"
        title={title}
        aria-label={label}
        onClick={copy}
        className={cn("flex items-center justify-center rounded-[6px] transition-colors", look)}
      >
        {icon}
      </button>
    );
  }
  return (
    <Button size="xs" variant="ghost" tooltip={title} aria-label={label} disabled={disabled} onClick={copy} className={look}>
      {icon}
    </Button>
  );
}
