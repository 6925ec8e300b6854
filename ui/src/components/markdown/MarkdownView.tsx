// Markdown (GFM, single line breaks kept) shown as sanitized HTML. Links open in the default browser.
//
// The text is parsed off the page's thread, section by section, and the sections are put in place a few
// milliseconds at a time (see MarkdownDom): an answer of any size or nesting never holds the page up for
// long, and a streamed answer re-renders only its last sections. A section that cannot be formatted is
// shown as plain text. The view's element dispatches RENDERED_EVENT (bubbling) whenever its content grew
// or changed, for a scroller that keeps the end in view.
import { useLayoutEffect, useRef, type MouseEvent } from "react";
import { openUrl } from "../../ipc/commands";
import { cn } from "../../lib/cn";
import { MarkdownDom } from "./markdownDom";

export { PLAIN_NOTE } from "./markdownDom";
export { RENDERED_EVENT } from "./renderedEvent";

export interface MarkdownViewProps {
  content: string;
  className?: string;
}

export function MarkdownView({ content, className }: MarkdownViewProps) {
  const ref = useRef<HTMLDivElement>(null);
  const dom = useRef<MarkdownDom | null>(null);

  useLayoutEffect(() => {
    const view = new MarkdownDom(ref.current!);
    dom.current = view;
    return () => {
      view.dispose();
      dom.current = null;
      ref.current?.replaceChildren();
    };
  }, []);

  useLayoutEffect(() => {
    dom.current?.show(content);
  }, [content]);

  const onClick = (event: MouseEvent<HTMLDivElement>) => {
    const target = event.target as Element | null;
    const link = target?.closest?.("a");
    if (!link || !event.currentTarget.contains(link) || !link.hasAttribute("href")) return;
    event.preventDefault();
    openUrl(link.getAttribute("href") ?? "").catch(() => {});
  };

  // The children are MarkdownDom's alone: React puts none there.
  return <div ref={ref} className={cn("md", className)} onClick={onClick} />;
}
