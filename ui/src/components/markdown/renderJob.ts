// One rendering of a Markdown text, section by section: only the sections that differ from what the view
// already shows are parsed. Run by the Markdown worker, or in slices on the page when there is no worker.
import { blockTree, type BlockTree } from "./blockTree";
import { parseSectionBlocks } from "./parseSection";
import { HTML_DEPTH_MAX, linkDefinitions, sectionsOf, type Section } from "./sections";

const TAG = /<(\/?)([a-zA-Z][a-zA-Z0-9-]*)[^<>]*?(\/?)>/g;
const VOID = /^(?:area|base|br|col|embed|hr|img|input|link|meta|param|source|track|wbr)$/i;

// How deeply the elements of an HTML text nest (a page lays out and sanitizes deep nesting slowly).
export function htmlDepth(html: string): number {
  let depth = 0;
  let deepest = 0;
  for (const match of html.matchAll(TAG)) {
    if (match[1]) depth = Math.max(0, depth - 1);
    else if (!match[3] && !VOID.test(match[2])) deepest = Math.max(deepest, ++depth);
  }
  return deepest;
}

export interface RenderedBlock {
  // What identifies its HTML: a section shown again replaces only the blocks whose key changed.
  key: string;
  // The block as a tree that the page builds as it stands (see blockTree); or, where it holds more than
  // a tree takes, its HTML, not yet sanitized.
  tree: BlockTree | null;
  html: string | null;
}

export interface RenderedSection {
  index: number;
  // What identifies the section's contents: the view keeps a section whose key did not change.
  key: string;
  // Its top-level blocks, where they are independent (see ParsedSection); else its HTML as a whole, not
  // yet sanitized. Neither when it is shown as plain text (too deeply nested, or the parser failed on it).
  blocks: RenderedBlock[] | null;
  html: string | null;
  // Its Markdown, shown as it stands where it cannot be formatted.
  source: string;
  continues: boolean;
  continued: boolean;
}

export interface RenderJob {
  // How many sections the text has, known once all have been yielded.
  count: number | null;
  // Yields the sections that changed, in order.
  sections: Iterator<RenderedSection>;
}

// A short fingerprint of a text: 53 bits of hash and its length.
function fingerprint(text: string): string {
  let h1 = 0xdeadbeef ^ text.length;
  let h2 = 0x41c6ce57 ^ text.length;
  for (let i = 0; i < text.length; i++) {
    const c = text.charCodeAt(i);
    h1 = Math.imul(h1 ^ c, 2654435761);
    h2 = Math.imul(h2 ^ c, 1597334677);
  }
  h1 = Math.imul(h1 ^ (h1 >>> 16), 2246822507) ^ Math.imul(h2 ^ (h2 >>> 13), 3266489909);
  h2 = Math.imul(h2 ^ (h2 >>> 16), 2246822507) ^ Math.imul(h1 ^ (h1 >>> 13), 3266489909);
  const hash = 4294967296 * (2097151 & h2) + (h1 >>> 0);
  return `${text.length}:${hash.toString(36)}`;
}

// A section's fingerprint, over its text and flags: what the view compares, and what crosses between the
// threads, instead of the text again.
export function sectionKey(section: Section): string {
  const flags = (section.continued ? 4 : 0) + (section.continues ? 2 : 0) + (section.tooDeep ? 1 : 0);
  return `${flags}:${fingerprint(section.source)}`;
}

function renderedBlock(html: string): RenderedBlock {
  let tree: BlockTree | null = null;
  try {
    tree = blockTree(html);
  } catch {
    tree = null; // sanitized as HTML, then
  }
  return { key: fingerprint(html), tree, html: tree ? null : html };
}

function splitBlocks(html: string, cuts: readonly number[]): string[] {
  return cuts.map((end, i) => html.slice(i === 0 ? 0 : cuts[i - 1], end));
}

export interface RenderOptions {
  // Keys of sections to show as plain text without trying the parser (ones it was stuck on before).
  plain: ReadonlySet<string>;
  // The first section after this index that would be parsed is shown as plain text instead: the one the
  // parser was stuck on when the job was last cut off.
  plainAfter: number | null;
}

// `shown`: the keys of the sections the view shows now; only the others are yielded.
export function startRenderJob(text: string, shown: readonly string[], options: RenderOptions): RenderJob {
  const links = linkDefinitions(text);
  const job: RenderJob = { count: null, sections: [][Symbol.iterator]() };
  let plainAfter = options.plainAfter;
  job.sections = (function* () {
    let index = -1;
    // Split as it goes, so that the first sections of a long text show before the rest is split.
    for (const section of sectionsOf(text)) {
      index++;
      const key = sectionKey(section);
      if (shown[index] === key) continue;
      let html: string | null = null;
      let blocks: RenderedBlock[] | null = null;
      let skip = section.tooDeep || options.plain.has(key);
      if (!skip && plainAfter !== null && index > plainAfter) {
        skip = true;
        plainAfter = null;
      }
      if (!skip) {
        try {
          const parsed = parseSectionBlocks(section.source, links);
          // Markdown that nests its inline marks without end makes HTML as deep.
          if (htmlDepth(parsed.html) <= HTML_DEPTH_MAX) {
            if (parsed.cuts) blocks = splitBlocks(parsed.html, parsed.cuts).map(renderedBlock);
            else html = parsed.html;
          }
        } catch {
          html = null;
          blocks = null;
        }
      }
      yield {
        index,
        key,
        blocks,
        html,
        source: section.source,
        continues: section.continues,
        continued: section.continued,
      };
    }
    job.count = index + 1;
  })();
  return job;
}
