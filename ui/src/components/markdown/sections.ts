// Cuts a Markdown text into sections that can be parsed and shown one by one: an answer of any length
// becomes many small parses instead of one long one (the parser's time grows faster than the text), a
// streamed answer re-parses only its last section, and the page takes each section in as its own piece.
//
// A cut falls only where Markdown itself starts a new top-level block: after a blank line, before a line
// that begins at the left edge, outside a fenced code block, and not between the items of one list. Small
// blocks are kept together up to about SECTION_TARGET characters. A block longer than SECTION_MAX (a
// long list, a long code block, a paragraph without blank lines) is cut at line boundaries; a code block
// cut that way is closed and reopened, so that each piece is still a code block. The cuts depend only on
// what comes before them, so text appended to the end changes only the last section or adds new ones.

export const SECTION_TARGET = 2048;
export const SECTION_MAX = 8192;
// Deeper nesting (lists, quotes) is not shown as structure: the parser's time and stack grow with it.
export const DEPTH_MAX = 24;
// Nor HTML elements open inside each other deeper than this (the sanitizer's and the layout's time grow
// with it).
export const HTML_DEPTH_MAX = 64;

const HTML_TAG = /<(\/?)([a-zA-Z][a-zA-Z0-9-]*)\b[^<>]*?(\/?)>/g;
const VOID_ELEMENTS = new Set([
  "area", "base", "br", "col", "embed", "hr", "img", "input", "link", "meta", "param", "source", "track", "wbr",
]);

// How many elements a line opens (positive) or closes (negative), written as raw HTML.
function htmlBalance(line: string): { change: number; peak: number } {
  let change = 0;
  let peak = 0;
  if (!line.includes("<")) return { change, peak };
  for (const match of line.matchAll(HTML_TAG)) {
    if (match[1]) change--;
    else if (!match[3] && !VOID_ELEMENTS.has(match[2].toLowerCase())) change++;
    peak = Math.max(peak, change);
  }
  return { change, peak };
}

export interface Section {
  source: string;
  // Too deeply nested to be shown as structure: shown as plain text.
  tooDeep: boolean;
  // A piece of a long fenced code block that goes on in the next section, or came from the previous.
  continues: boolean;
  continued: boolean;
}

export interface LinkDefinition {
  href: string;
  title: string | null;
}

const RAW_HTML_OPEN = /^ {0,3}(?:<!--|<(script|pre|style|textarea)(?:[\s>]|$))/i;

// The end of an HTML block that may hold blank lines (a comment, or a pre, script, style or textarea
// element), when `line` opens one that it does not close itself.
function openRawHtml(line: string): string | null {
  const match = RAW_HTML_OPEN.exec(line);
  if (!match) return null;
  const end = match[1] ? `</${match[1].toLowerCase()}>` : "-->";
  return line.toLowerCase().includes(end, match[0].length) ? null : end;
}

const FENCE_OPEN = /^ {0,3}(`{3,}|~{3,})(.*)$/;
const LIST_ITEM = /^(?:[*+-]|\d{1,9}[.)])(?:[ \t]|$)/;
const BLANK = /^[ \t]*$/;

interface Fence {
  char: string;
  length: number;
  opener: string;
}

function openFence(line: string): Fence | null {
  const match = FENCE_OPEN.exec(line);
  if (!match) return null;
  const marker = match[1];
  // A backtick fence's info string may hold no backtick.
  if (marker[0] === "`" && match[2].includes("`")) return null;
  return { char: marker[0], length: marker.length, opener: line };
}

function closesFence(line: string, fence: Fence): boolean {
  let i = 0;
  while (i < 3 && line[i] === " ") i++;
  let n = 0;
  while (line[i + n] === fence.char) n++;
  return n >= fence.length && BLANK.test(line.slice(i + n));
}

// How deeply a line nests, counted generously: its quote and list markers, and its indentation (a nested
// list moves in by at least two columns a level).
export function lineDepth(line: string): number {
  let depth = 0;
  let i = 0;
  let indent = 0;
  for (;;) {
    while (line[i] === " " || line[i] === "\t") {
      indent += line[i] === "\t" ? 4 : 1;
      i++;
    }
    if (line[i] === ">") {
      depth++;
      i++;
      continue;
    }
    const rest = line.slice(i, i + 12);
    const item = /^(?:[*+-]|\d{1,9}[.)])(?=[ \t]|$)/.exec(rest);
    if (item) {
      depth++;
      i += item[0].length;
      continue;
    }
    break;
  }
  return depth + Math.floor(indent / 2);
}

// Cuts one line longer than `max` into pieces, at a space where there is one near the end.
function cutLongLine(line: string, max: number): string[] {
  const pieces: string[] = [];
  let rest = line;
  while (rest.length > max) {
    let cut = rest.lastIndexOf(" ", max);
    if (cut < max / 2) cut = max;
    // Never between the two halves of a surrogate pair.
    const code = rest.charCodeAt(cut - 1);
    if (code >= 0xd800 && code <= 0xdbff) cut--;
    pieces.push(rest.slice(0, cut));
    rest = rest.slice(cut);
  }
  pieces.push(rest);
  return pieces;
}

export interface SectionLimits {
  target: number;
  max: number;
}

const TABLE_DELIMITER = /^ {0,3}\|?[ \t]*:?-+:?[ \t]*(?:\|[ \t]*:?-+:?[ \t]*)*\|?[ \t]*$/;

export function splitSections(text: string, limits?: SectionLimits): Section[] {
  return [...sectionsOf(text, limits)];
}

// The sections one by one, each as soon as it is complete.
export function* sectionsOf(
  text: string,
  { target, max }: SectionLimits = { target: SECTION_TARGET, max: SECTION_MAX },
): Generator<Section> {
  const sections: Section[] = [];
  let lines: string[] = [];
  let size = 0;
  let depth = 0;
  let htmlDepth = 0; // elements open, written as raw HTML
  let htmlPeak = 0;
  let fence: Fence | null = null;
  let rawHtmlEnd: string | null = null;
  let inList = false; // the section's last top-level block is a list
  let blockStart = -1; // the index in `lines` of the line that began the last top-level block
  let tableHeader: string[] | null = null; // the header and delimiter rows of the table going on
  let previousBlank = true;
  let continued = false;

  const flush = (continues: boolean) => {
    if (lines.length === 0) return;
    const tooDeep = depth > DEPTH_MAX || htmlPeak > HTML_DEPTH_MAX;
    sections.push({ source: lines.join("\n"), tooDeep, continues, continued });
    continued = continues;
    lines = [];
    size = 0;
    depth = 0;
    htmlDepth = 0;
    htmlPeak = 0;
    blockStart = -1;
  };
  const add = (line: string) => {
    lines.push(line);
    size += line.length + 1;
  };

  let start = 0;
  while (start <= text.length) {
    let end = text.indexOf("\n", start);
    if (end < 0) end = text.length;
    const whole = text.slice(start, end);
    start = end + 1;
    for (const line of whole.length > max ? cutLongLine(whole, max) : [whole]) {
      if (fence) {
        if (size + line.length > max && lines.length > 1) {
          // A long code block goes on in the next section, closed here and reopened there.
          add(fence.char.repeat(fence.length));
          flush(true);
          add(fence.opener);
        }
        add(line);
        if (closesFence(line, fence)) fence = null;
        previousBlank = false;
        continue;
      }

      if (rawHtmlEnd) {
        if (size + line.length > max && size >= max) flush(false);
        add(line);
        if (line.toLowerCase().includes(rawHtmlEnd)) rawHtmlEnd = null;
        previousBlank = false;
        continue;
      }

      const blank = BLANK.test(line);
      const atLeftEdge = !blank && line[0] !== " " && line[0] !== "\t";
      const listItem = atLeftEdge && LIST_ITEM.test(line);
      const newBlock = previousBlank && atLeftEdge;
      if (lines.length > 0) {
        // Too deep a block is cut off from what follows, which is then shown as structure again.
        const deep = depth > DEPTH_MAX || htmlPeak > HTML_DEPTH_MAX;
        if (newBlock && (size >= target || deep) && !(inList && listItem)) {
          flush(false);
        } else if (size + line.length > max && tableHeader && !blank) {
          // A long table goes on in the next section, under its header again.
          flush(true);
          for (const row of tableHeader) add(row);
        } else if (size + line.length > max && (atLeftEdge || blank || size >= max)) {
          // Nothing ends the block soon enough: cut at a line, at the start of an item where possible.
          flush(false);
        }
      }
      if (newBlock) {
        inList = listItem;
        blockStart = lines.length;
      }
      if (blank) tableHeader = null;
      else if (blockStart >= 0 && lines.length === blockStart + 1 && line.includes("|") && TABLE_DELIMITER.test(line)) {
        tableHeader = [lines[blockStart], line];
      }
      add(line);
      depth = Math.max(depth, lineDepth(line));
      const html = htmlBalance(line);
      htmlPeak = Math.max(htmlPeak, htmlDepth + html.peak);
      htmlDepth = Math.max(0, htmlDepth + html.change);
      fence = openFence(line);
      if (!fence && newBlock) rawHtmlEnd = openRawHtml(line);
      previousBlank = blank;
      yield* sections.splice(0);
    }
    yield* sections.splice(0);
  }
  flush(false);
  yield* sections.splice(0);
}

const DEFINITION =
  /^ {0,3}\[([^\]\\\n]{1,999})\]:[ \t]*(?:<([^\n<>]*)>|([^\s<>]+))(?:[ \t]+("[^"\n]*"|'[^'\n]*'|\([^)\n]*\)))?[ \t]*$/;

// The link reference definitions of the whole text (one line each, the first of a label wins), so that a
// reference resolves in whichever section it stands.
export function linkDefinitions(text: string): Record<string, LinkDefinition> {
  const links: Record<string, LinkDefinition> = Object.create(null);
  if (!text.includes("]:")) return links;
  let fence: Fence | null = null;
  for (const line of text.split("\n")) {
    if (fence) {
      if (closesFence(line, fence)) fence = null;
      continue;
    }
    fence = openFence(line);
    if (fence || !line.includes("]:")) continue;
    const match = DEFINITION.exec(line);
    if (!match) continue;
    const tag = match[1].toLowerCase().replace(/\s+/g, " ");
    if (!(tag in links)) {
      const title = match[4] ? match[4].slice(1, -1) : null;
      links[tag] = { href: match[2] ?? match[3], title };
    }
  }
  return links;
}
