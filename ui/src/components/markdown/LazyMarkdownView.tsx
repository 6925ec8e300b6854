// The Markdown view, fetched with its sanitizer when the first answer shows; until then the text (of a
// long one, its beginning) shows as it stands.
import { lazy, Suspense } from "react";
import { cn } from "../../lib/cn";
import type { MarkdownViewProps } from "./MarkdownView";

const MarkdownView = lazy(() => import("./MarkdownView").then((m) => ({ default: m.MarkdownView })));

export function LazyMarkdownView(props: MarkdownViewProps) {
  return (
    <Suspense fallback={<div className={cn("whitespace-pre-wrap", props.className)}>{props.content.slice(0, 4096)}</div>}>
      <MarkdownView {...props} />
    </Suspense>
  );
}
