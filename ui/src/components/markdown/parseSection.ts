// Markdown (GFM, single line breaks kept) to HTML for one section. The HTML is not sanitized here: the page
// does that before it shows it.
import { Lexer, Marked, Renderer } from "marked";
import type { LinkDefinition } from "./sections";

// A setext heading needs an underline ("===" or "---") before the paragraph's first blank line. The
// parser's own pattern for it also scans everything after the paragraph, which some engines do for every
// block of the text; a paragraph without such a line is passed on at once.
const UNDERLINE = /^ {0,3}(?:=+|-+)[ \t]*$/;
function mayBeSetextHeading(src: string): boolean {
  let start = src.indexOf("\n") + 1;
  while (start > 0 && start < src.length) {
    let end = src.indexOf("\n", start);
    if (end < 0) end = src.length;
    const line = src.slice(start, end);
    if (UNDERLINE.test(line)) return true;
    if (/^[ \t]*$/.test(line)) return false;
    start = end + 1;
  }
  return false;
}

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
  tokenizer: {
    // undefined: no setext heading here; false: let the parser's own rule decide.
    lheading: (src: string) => (mayBeSetextHeading(src) ? false : undefined),
  },
});

// The HTML of one section, with the link definitions of the whole text known to it. Throws what the
// parser throws (a stack overflow on deep nesting, for one).
export function parseSection(source: string, links: Record<string, LinkDefinition> = {}): string {
  return parseSectionBlocks(source, links).html;
}

export interface ParsedSection {
  html: string;
  // Where the HTML of each top-level block ends. The blocks' HTML is well-formed and independent: each
  // parses to the same elements on its own as within the whole, so a page that shows the section can
  // replace the blocks that changed alone. Null where raw HTML (which may open an element in one block
  // and close it in another) or loose text is part of the section.
  cuts: number[] | null;
}

export function parseSectionBlocks(source: string, links: Record<string, LinkDefinition> = {}): ParsedSection {
  const lexer = new Lexer(markdown.defaults);
  Object.assign(lexer.tokens.links, links);
  const tokens = lexer.lex(source);
  let independent = tokens.every((token) => token.type !== "text");
  if (independent) {
    markdown.walkTokens(tokens, (token) => {
      if (token.type === "html") independent = false;
    });
  }
  if (!independent) return { html: markdown.parser(tokens), cuts: null };
  let html = "";
  const cuts: number[] = [];
  for (const token of tokens) {
    html += markdown.parser([token]);
    if (html.length > (cuts.at(-1) ?? 0)) cuts.push(html.length);
  }
  return { html, cuts };
}
