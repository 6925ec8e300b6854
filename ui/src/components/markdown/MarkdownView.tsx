// Markdown (GFM, single line breaks kept) rendered to sanitized HTML. Links open in the default browser.
import { useDeferredValue, useMemo, type MouseEvent } from "react";
import { Marked, Renderer } from "marked";
import DOMPurify, { type Config } from "dompurify";
import { openUrl } from "../../ipc/commands";
import { cn } from "../../lib/cn";

// A task list item's box is a plain mark: the sanitizer lets no form control through. A code block takes
// the keyboard focus, so that a line too long for it can be scrolled without a pointer.
const plain = new Renderer();
const markdown = new Marked({
  gfm: true,
  breaks: true,
  async: false,
  renderer: {
    checkbox: ({ checked }) => (checked ? "☑ " : "☐ "),
    code: (token) => plain.code(token).replace(/^<pre>/, '<pre tabindex="0">'),
  },
});

// Text from the model may not restyle the page (the page allows inline styles), submit or reload it, or
// embed other documents: no style elements or attributes, no classes the app's own style sheet would
// apply, no forms, form controls or frames.
const SANITIZE: Config = {
  FORBID_TAGS: ["style", "form", "input", "button", "textarea", "select", "iframe", "object", "embed"],
  FORBID_ATTR: ["style", "class"],
};

export function renderMarkdown(content: string): string {
  return DOMPurify.sanitize(markdown.parse(content, { async: false }), SANITIZE);
}

export interface MarkdownViewProps {
  content: string;
  className?: string;
}

export function MarkdownView({ content, className }: MarkdownViewProps) {
  // Parsing a long answer takes a while, and a streamed one changes with every piece: the text that
  // arrives while a parse runs is parsed once, at its latest, instead of once per piece, and the window
  // goes on answering meanwhile.
  const shown = useDeferredValue(content);
  const html = useMemo(() => renderMarkdown(shown), [shown]);

  const onClick = (event: MouseEvent<HTMLDivElement>) => {
    const target = event.target as Element | null;
    const link = target?.closest?.("a");
    if (!link || !event.currentTarget.contains(link) || !link.hasAttribute("href")) return;
    event.preventDefault();
    openUrl(link.getAttribute("href") ?? "").catch(() => {});
  };

  return <div className={cn("md", className)} onClick={onClick} dangerouslySetInnerHTML={{ __html: html }} />;
}
