// Markdown (GFM, single line breaks kept) rendered to sanitized HTML. Links open in the default browser.
import { useMemo, type MouseEvent } from "react";
import { Marked } from "marked";
import DOMPurify from "dompurify";
import { openUrl } from "../../ipc/commands";
import { cn } from "../../lib/cn";

const markdown = new Marked({ gfm: true, breaks: true, async: false });

export function renderMarkdown(content: string): string {
  return DOMPurify.sanitize(markdown.parse(content, { async: false }));
}

export interface MarkdownViewProps {
  content: string;
  className?: string;
}

export function MarkdownView({ content, className }: MarkdownViewProps) {
  const html = useMemo(() => renderMarkdown(content), [content]);

  const onClick = (event: MouseEvent<HTMLDivElement>) => {
    const target = event.target as Element | null;
    const link = target?.closest?.("a");
    if (!link || !event.currentTarget.contains(link) || !link.hasAttribute("href")) return;
    event.preventDefault();
    openUrl(link.getAttribute("href") ?? "").catch(() => {});
  };

  return <div className={cn("md", className)} onClick={onClick} dangerouslySetInnerHTML={{ __html: html }} />;
}
