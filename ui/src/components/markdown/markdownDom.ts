// What one Markdown view shows: a block element that holds one child per section of its text. Sections
// come from the Markdown service as they are parsed; each is sanitized and put in place by the page's
// commit loop, a few milliseconds of work at a time, so that the page keeps answering and painting while
// a long answer fills in. A block of Markdown without raw HTML comes as a tree that is built as it stands
// (see blockTree); all other HTML is sanitized. A section that cannot be parsed or sanitized shows its
// text as plain text, and one small line at the top of the view says so.
import DOMPurify, { type Config } from "dompurify";
import { buildBlock, type BlockTree } from "./blockTree";
import { markdownService } from "./markdownService";
import { RENDERED_EVENT, type RenderedDetail } from "./renderedEvent";
import type { RenderedBlock, RenderedSection } from "./renderJob";

// Text from the model may not restyle the page (the page allows inline styles), submit or reload it, or
// embed other documents: no style elements or attributes, no classes the app's own style sheet would
// apply, no forms, form controls or frames.
export const SANITIZE: Config = {
  FORBID_TAGS: ["style", "form", "input", "button", "textarea", "select", "iframe", "object", "embed"],
  FORBID_ATTR: ["style", "class"],
};

export const PLAIN_NOTE = "Part of this answer could not be formatted and is shown as plain text.";

// Until the first section is in place, a long text shows this much of itself as it stands: about what a
// view shows at once (all of it is laid out, then thrown away a few frames later).
const PREVIEW_FROM = 4096;
const PREVIEW_LENGTH = 4096;
const COMMIT_SLICE_MS = 8;
// And about this much text a frame: the page lays out and paints what is put in place after the slice, at
// a cost that grows with the text (a section of code takes little time to sanitize and as long as any
// other text to lay out).
const COMMIT_SLICE_CHARS = 8192;
// Sections are kept in pages of this many: a section put in place makes the page lay out that page and the
// list of pages again, not every section. A view of more than one page lays out and paints only the
// pages in view (see markdown.css).
const PAGE_SECTIONS = 16;

// Sanitized HTML as a fragment (so that it is not parsed a second time).
function sanitized(html: string): DocumentFragment {
  return DOMPurify.sanitize(html, { ...SANITIZE, RETURN_DOM_FRAGMENT: true }) ?? document.createDocumentFragment();
}

// The sanitized nodes of each of several blocks' HTML, in one call of the sanitizer: each call parses a
// document of its own, most of what it costs for a block or two.
function sanitizedBlocks(blocks: readonly string[]): Node[][] {
  if (blocks.length === 1) return [[...sanitized(blocks[0]).childNodes]];
  // Each block in an element of its own, whose children it becomes (a block's HTML is well-formed).
  const carriers = [...sanitized(blocks.map((block) => `<div data-md-block="">${block}</div>`).join("")).childNodes];
  const whole =
    carriers.length === blocks.length &&
    carriers.every((node) => node instanceof HTMLElement && node.tagName === "DIV" && node.hasAttribute("data-md-block"));
  if (!whole) return blocks.map((block) => [...sanitized(block).childNodes]);
  return carriers.map((carrier) => [...carrier.childNodes]);
}

// The HTML a slice puts in place, sanitized in one call of the sanitizer (see sanitizedBlocks); what was
// not (the call failed) is sanitized on its own when it is asked for.
class Sanitizer {
  private readonly ready = new Map<string, Node[][]>();

  prepare(blocks: readonly string[]): void {
    if (blocks.length < 2) return;
    let nodes: Node[][];
    try {
      nodes = sanitizedBlocks(blocks);
    } catch {
      return; // each on its own, then
    }
    blocks.forEach((html, i) => {
      const list = this.ready.get(html);
      if (list) list.push(nodes[i]);
      else this.ready.set(html, [nodes[i]]);
    });
  }

  nodes(html: string): Node[] {
    return this.ready.get(html)?.shift() ?? [...sanitized(html).childNodes];
  }
}

// The nodes of a block: its tree built, the values of its attributes passed by the sanitizer's own rules
// (a link's address, above all); or its HTML sanitized.
function blockNodes(block: RenderedBlock, sanitizer: Sanitizer): Node[] {
  if (block.tree) return builtTree(block.tree);
  return sanitizer.nodes(block.html ?? "");
}

function builtTree(tree: BlockTree): Node[] {
  return buildBlock(tree, document, (element, name, value) => DOMPurify.isValidAttribute(element, name, value));
}

interface ShownBlock {
  key: string;
  nodes: Node[];
}

interface Shown {
  key: string;
  el: HTMLElement;
  plain: boolean;
  flags: string;
  // Its independent top-level blocks (see ParsedSection) and the nodes each became: a section shown again
  // with more text (a streamed answer's last one, again and again) replaces only the blocks that changed.
  blocks: ShownBlock[] | null;
}

// How many blocks at the start of a section are the same as those shown.
function sameBlocks(shown: readonly ShownBlock[], blocks: readonly RenderedBlock[]): number {
  let same = 0;
  while (same < blocks.length && same < shown.length && blocks[same].key === shown[same].key) same++;
  return same;
}

// ---------------------------------------------------------------------------------------------------------
// The commit loop shared by every view of the page.

const waitingViews = new Set<MarkdownDom>();
// How long a character of Markdown takes to be put in place here (to sanitize, above all), as last
// measured: a slice takes in the sections that fit in what is left of its time (one at least). An
// engine that runs scripts without its optimizing compilers takes many times as long as one that does.
let msPerChar = 0;
let commitScheduled = false;

// A slice runs just before the page paints, so that a streamed answer changes the page once a frame at most
// however often its pieces come; in a window that is not shown (no frames), on a timer.
function scheduleCommit() {
  if (commitScheduled || waitingViews.size === 0) return;
  commitScheduled = true;
  if (document.visibilityState === "visible" && typeof requestAnimationFrame === "function") {
    requestAnimationFrame(commitSlice);
  } else {
    setTimeout(commitSlice, 16);
  }
}

function commitSlice() {
  commitScheduled = false;
  const budget = { deadline: performance.now() + COMMIT_SLICE_MS, chars: COMMIT_SLICE_CHARS };
  for (const view of [...waitingViews]) {
    if (performance.now() >= budget.deadline || budget.chars <= 0) break;
    if (!view.commit(budget)) waitingViews.delete(view);
  }
  scheduleCommit();
}

// ---------------------------------------------------------------------------------------------------------
// The view's fonts, looked up before an answer needs them. The engine finds the font of each size and
// weight by trying the theme's families in turn, which a system mostly lacks (WebKitGTK took 10 to 15 ms a
// font for it), so a streamed answer's first frames, with its first heading, bold text, list and code,
// came 50 to 130 ms apart. Once the page has started, a sample of each kind of text the view styles is
// laid out out of sight, and taken away again: the fonts stay known to the engine.

const FONT_SAMPLE =
  "<h1>a</h1><h2>a</h2><h3>a</h3><h4>a</h4><p>a <strong>a</strong> <em>a</em> <del>a</del> <code>a</code> <a>a</a></p>" +
  "<ul><li>a</li></ul><ol><li>a</li></ol><pre><code>a</code></pre><blockquote>a</blockquote>" +
  "<table><thead><tr><th>a</th></tr></thead><tbody><tr><td>a</td></tr></tbody></table>";
const FONT_WARM_UP_DELAY_MS = 2000;

function warmUpFonts() {
  const sample = document.createElement("div");
  sample.className = "md";
  sample.setAttribute("aria-hidden", "true");
  sample.style.cssText = "position: fixed; left: 0; top: 0; width: 20em; visibility: hidden; pointer-events: none";
  sample.innerHTML = FONT_SAMPLE;
  document.body.append(sample);
  void sample.offsetHeight; // laid out now
  sample.remove();
}

if (typeof window !== "undefined") {
  setTimeout(() => {
    const idle = (window as { requestIdleCallback?: (callback: () => void) => void }).requestIdleCallback;
    if (idle) idle(warmUpFonts);
    else warmUpFonts();
  }, FONT_WARM_UP_DELAY_MS);
}

// ---------------------------------------------------------------------------------------------------------

export class MarkdownDom {
  private readonly view: number;
  private readonly shown: (Shown | undefined)[] = [];
  private readonly pages: (HTMLElement | undefined)[] = [];
  private readonly pending = new Map<number, RenderedSection>();
  private count: number | null = null;
  private plainCount = 0;
  private note: HTMLElement | null = null;
  private preview: HTMLElement | null = null;
  private disposed = false;

  constructor(private readonly root: HTMLElement) {
    this.view = markdownService.register({
      sections: (sections, count) => this.receive(sections, count),
      shownKeys: () => this.shown.map((shown) => shown?.key ?? ""),
    });
  }

  show(text: string): void {
    if (this.disposed) return;
    if (this.shown.length === 0 && this.pending.size === 0 && text.length >= PREVIEW_FROM) {
      this.preview ??= this.root.appendChild(document.createElement("div"));
      this.preview.dataset.mdPreview = "";
      this.preview.textContent = text.slice(0, PREVIEW_LENGTH);
    }
    markdownService.render(this.view, text);
  }

  dispose(): void {
    this.disposed = true;
    waitingViews.delete(this);
    markdownService.forget(this.view);
  }

  // `count`: how many sections the text has, or null while that is not known yet.
  private receive(sections: RenderedSection[], count: number | null): void {
    if (this.disposed) return;
    this.count = count;
    for (const section of sections) this.pending.set(section.index, section);
    waitingViews.add(this);
    scheduleCommit();
  }

  // Puts pending sections in place until the budget of the slice is spent (at least one); false when
  // nothing is left to do.
  commit(budget: { deadline: number; chars: number }): boolean {
    if (this.disposed) return false;
    let changed = false;
    if (this.count !== null) {
      while (this.shown.length > this.count) {
        const gone = this.shown.pop();
        if (gone) this.remove(gone);
        changed = true;
      }
    }
    const indexes = [...this.pending.keys()].sort((a, b) => a - b);
    let at = 0;
    while (at < indexes.length) {
      if ((performance.now() >= budget.deadline || budget.chars <= 0) && changed) break;
      // The next sections within the budget of characters (one at least); the HTML among them is
      // sanitized together, in one call of the sanitizer.
      const batch: RenderedSection[] = [];
      const fits = msPerChar > 0 ? (budget.deadline - performance.now()) / msPerChar : Infinity;
      let room = Math.min(budget.chars, fits);
      let chars = 0;
      for (; at < indexes.length && (batch.length === 0 || room > 0); at++) {
        const section = this.pending.get(indexes[at])!;
        this.pending.delete(indexes[at]);
        if (this.count !== null && section.index >= this.count) continue;
        if (this.shown[section.index]?.key === section.key) continue;
        batch.push(section);
        chars += section.source.length;
        room -= section.source.length;
      }
      budget.chars -= chars;
      const started = performance.now();
      const sanitizer = new Sanitizer();
      sanitizer.prepare(batch.flatMap((section) => this.htmlOf(section)));
      for (const section of batch) {
        this.place(section, sanitizer);
        changed = true;
      }
      if (chars > 0) {
        const measured = (performance.now() - started) / chars;
        msPerChar = msPerChar === 0 ? measured : 0.7 * msPerChar + 0.3 * measured;
      }
    }
    if (changed) {
      if (this.preview && this.shown.length > 0) {
        this.preview.remove();
        this.preview = null;
      }
      const complete = this.pending.size === 0 && this.count !== null;
      this.root.dispatchEvent(
        new CustomEvent<RenderedDetail>(RENDERED_EVENT, { bubbles: true, detail: { complete, long: this.pages.length > 1 } }),
      );
    }
    return this.pending.size > 0;
  }

  // Whether a shown section takes a new rendering of itself block by block.
  private updates(shown: Shown | undefined, section: RenderedSection): shown is Shown & { blocks: ShownBlock[] } {
    const flags = `${section.continues ? 1 : 0}${section.continued ? 1 : 0}`;
    return !!shown?.blocks && section.blocks !== null && !shown.plain && shown.flags === flags;
  }

  // The HTML that putting a section in place sanitizes.
  private htmlOf(section: RenderedSection): string[] {
    if (!section.blocks) return section.html === null ? [] : [section.html];
    const shown = this.shown[section.index];
    const from = this.updates(shown, section) ? sameBlocks(shown.blocks, section.blocks) : 0;
    return section.blocks.slice(from).flatMap((block) => (block.tree || block.html === null ? [] : [block.html]));
  }

  private place(section: RenderedSection, sanitizer: Sanitizer): void {
    const old = this.shown[section.index];
    if (this.updates(old, section) && this.update(old, section.blocks!, sanitizer)) {
      old.key = section.key;
      return;
    }

    const el = document.createElement("div");
    el.dataset.mdSection = "";
    if (section.continues) el.dataset.mdContinues = "";
    if (section.continued) el.dataset.mdContinued = "";
    let plain = section.html === null && section.blocks === null;
    let blocks: ShownBlock[] | null = null;
    if (!plain) {
      try {
        if (section.blocks) {
          blocks = section.blocks.map((block) => ({ key: block.key, nodes: blockNodes(block, sanitizer) }));
          for (const block of blocks) el.append(...block.nodes);
        } else {
          el.append(...sanitizer.nodes(section.html!));
        }
      } catch {
        plain = true;
        blocks = null;
        el.replaceChildren();
      }
    }
    if (plain) {
      el.dataset.mdPlain = "";
      el.textContent = section.source;
    }

    if (old) {
      old.el.replaceWith(el);
      if (old.plain) this.plainCount--;
    } else {
      const page = this.pageOf(section.index);
      const pageEnd = Math.min(this.shown.length, (Math.floor(section.index / PAGE_SECTIONS) + 1) * PAGE_SECTIONS);
      let next: Element | null = null;
      for (let i = section.index + 1; i < pageEnd && !next; i++) next = this.shown[i]?.el ?? null;
      page.insertBefore(el, next);
    }
    const flags = `${section.continues ? 1 : 0}${section.continued ? 1 : 0}`;
    this.shown[section.index] = { key: section.key, el, plain, flags, blocks };
    if (plain) this.plainCount++;
    this.updateNote();
  }

  // Replaces the blocks of a shown section from the first that changed on; false when it must be put in
  // place anew (a block could not be built or sanitized).
  private update(shown: Shown & { blocks: ShownBlock[] }, blocks: RenderedBlock[], sanitizer: Sanitizer): boolean {
    const same = sameBlocks(shown.blocks, blocks);
    let fresh: ShownBlock[];
    try {
      fresh = blocks.slice(same).map((block) => ({ key: block.key, nodes: blockNodes(block, sanitizer) }));
    } catch {
      return false;
    }
    for (const gone of shown.blocks.splice(same)) for (const node of gone.nodes) node.parentNode?.removeChild(node);
    for (const block of fresh) shown.el.append(...block.nodes);
    shown.blocks.push(...fresh);
    return true;
  }

  // The page that holds section `index`, made when it is the first of it.
  private pageOf(index: number): HTMLElement {
    const number = Math.floor(index / PAGE_SECTIONS);
    let page = this.pages[number];
    if (!page) {
      page = document.createElement("div");
      page.dataset.mdPage = "";
      let next: Element | null = null;
      for (let i = number + 1; i < this.pages.length && !next; i++) next = this.pages[i] ?? null;
      this.root.insertBefore(page, next ?? this.preview);
      this.pages[number] = page;
    }
    if (number > 0) this.root.dataset.mdLong = "";
    return page;
  }

  private remove(gone: Shown): void {
    const page = gone.el.parentElement;
    gone.el.remove();
    if (page && page.childElementCount === 0) {
      page.remove();
      const number = this.pages.indexOf(page);
      if (number >= 0) this.pages[number] = undefined;
      while (this.pages.length > 0 && !this.pages[this.pages.length - 1]) this.pages.pop();
      if (this.pages.length <= 1) delete this.root.dataset.mdLong;
    }
    if (gone.plain) this.plainCount--;
    this.updateNote();
  }

  private updateNote(): void {
    if (this.plainCount > 0 && !this.note) {
      this.note = document.createElement("p");
      this.note.dataset.mdNote = "";
      this.note.setAttribute("role", "note");
      this.note.textContent = PLAIN_NOTE;
      this.root.prepend(this.note);
    } else if (this.plainCount === 0 && this.note) {
      this.note.remove();
      this.note = null;
    }
  }
}
