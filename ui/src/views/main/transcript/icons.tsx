// The icons of step kinds and step states in the transcript.
import { Check, Globe, LoaderCircle, MousePointer2, SquareTerminal, X } from "lucide-react";
import type { StepIcon } from "./entries";

export function KindIcon({ kind, size = 13 }: { kind: StepIcon; size?: number }) {
  if (kind === "screen") return <MousePointer2 size={size} className="shrink-0" aria-hidden />;
  if (kind === "browser") return <Globe size={size} className="shrink-0" aria-hidden />;
  return <SquareTerminal size={size} className="shrink-0" aria-hidden />;
}

// Running: a spinner in the primary colour; finished: a check mark, or a cross when it failed.
export function StatusIcon({ finished, failed, size = 13 }: { finished: boolean; failed: boolean; size?: number }) {
  if (!finished) return <LoaderCircle size={size} className="shrink-0 animate-spin text-primary" aria-label="Working" />;
  if (failed) return <X size={size} className="shrink-0 text-destructive" aria-label="Failed" />;
  return <Check size={size} className="shrink-0 text-(--ok)" aria-label="Done" />;
}
