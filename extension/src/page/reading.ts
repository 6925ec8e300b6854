// What the page says: its text paged by character offsets, its HTML, links, images and the matches of a
// search over its elements and text.
import { pageAddress, pageLine } from "../shared/text";
import { cut, displayedChildren, inputType, isElement, isInput, isTextArea, normalizeSpace, tagOf } from "./dom";
import type { RefRegistry } from "./refs";
import { imageSource, linkHref } from "./snapshot";
import { hiddenSubtree, isBlockLike } from "./visibility";
import type { Item } from "./walker";

/** Characters of text in one "get_text" reply; the rest is read with a later offset. */
export const TEXT_CHUNK = 10_000;
/** Characters of HTML in one "get_html" reply. */
export const HTML_MAX = 500_000;
export const FIND_MAX = 50;
export const LINKS_MAX = 1_000;
export const IMAGES_MAX = 300;

/**
 * The text of an element or of the whole page, whatever the scroll position, with what open shadow roots
 * show (which the browser's own text of an element leaves out).
 */
export function textOf(root: Element, items: () => Item[]): string {
  if (isInput(root)) return inputType(root) === "password" ? "" : root.value;
  if (isTextArea(root)) return root.value;
  const inner = (root as HTMLElement).innerText;
  let text: string;
  if (typeof inner !== "string") {
    // No layout (a page without rendering): the walk's items, which go into shadow roots themselves.
    text = items()
      .map((item) => (item.kind === "element" ? item.name : item.kind === "frame" ? "" : item.text))
      .filter(Boolean)
      .join("\n");
  } else {
    const hosts = shadowHolders(root);
    text = hosts.size === 0 ? inner : flatText(root, hosts);
  }
  return text
    .replace(/\r\n?/g, "\n")
    .replace(/[ \t\u00a0]+\n/g, "\n")
    .replace(/\n{3,}/g, "\n\n")
    .trim();
}

/**
 * The elements under `root` (itself included) that hold an open shadow root or have one inside, and those
 * of a shadow tree that hold a slot (whose text the browser's own text of them leaves out too).
 */
function shadowHolders(root: Element): Set<Element> {
  const holders = new Set<Element>();
  const mark = (host: Element): void => {
    for (let el: Element | null = host; el && !holders.has(el); ) {
      holders.add(el);
      if (el === root) return;
      const parent: Node | null = el.parentNode;
      el = parent && parent.nodeType === 11 ? (parent as ShadowRoot).host : (parent as Element | null);
    }
  };
  const visit = (scope: Element | ShadowRoot): void => {
    const all = scope.nodeType === 1 ? [scope as Element, ...Array.from(scope.querySelectorAll("*"))] : Array.from(scope.querySelectorAll("*"));
    for (const el of all) {
      const shadow = (el as HTMLElement).shadowRoot;
      if (!shadow) continue;
      mark(el);
      for (const slot of Array.from(shadow.querySelectorAll("slot"))) mark(slot);
      visit(shadow);
    }
  };
  visit(root);
  return holders;
}

/**
 * The text as displayed, walking into shadow roots and their slots where `holders` says there are any and
 * taking the browser's text of everything else.
 */
function flatText(root: Element, holders: Set<Element>): string {
  const parts: string[] = [];
  const newLine = (): void => {
    if (parts.length > 0 && !parts[parts.length - 1].endsWith("\n")) parts.push("\n");
  };
  const visit = (node: Node): void => {
    if (node.nodeType === 3) {
      // White space collapses, as the page shows it: once between words, not at the start of a line.
      let text = (node.nodeValue ?? "").replace(/[ \t\n\r\f]+/g, " ");
      const before = parts.length > 0 ? parts[parts.length - 1] : "\n";
      if (before === "" || /[ \n]$/.test(before)) text = text.replace(/^ /, "");
      parts.push(text);
      return;
    }
    if (!isElement(node)) {
      if (node.nodeType === 11) for (const child of Array.from(node.childNodes)) visit(child);
      return;
    }
    if (hiddenSubtree(node)) return;
    const tag = tagOf(node);
    if (tag === "br") {
      parts.push("\n");
      return;
    }
    // A slot shows the light children given to it, in place.
    const slot = tag === "slot";
    const block = !slot && isBlockLike(node);
    if (block) newLine();
    if (slot || holders.has(node)) for (const child of displayedChildren(node)) visit(child);
    else parts.push((node as HTMLElement).innerText ?? node.textContent ?? "");
    if (block) newLine();
  };
  visit(root);
  return parts.join("");
}

export interface TextChunk {
  text: string;
  offset: number;
  total_length: number;
}

/** A chunk of a text by character (code point) offsets, the unit kivo counts in. */
export function chunkOf(text: string, offset: number, size = TEXT_CHUNK): TextChunk {
  const chars = Array.from(text);
  return { text: chars.slice(offset, offset + size).join(""), offset, total_length: chars.length };
}

export interface Match {
  ref: string;
  role: string;
  name: string;
  offscreen?: boolean;
}

function snippet(text: string, at: number, length: number): string {
  const start = Math.max(0, at - 60);
  const end = Math.min(text.length, at + length + 60);
  return `${start > 0 ? "…" : ""}${text.slice(start, end).trim()}${end < text.length ? "…" : ""}`;
}

/**
 * Elements whose role and name hold every word of the query, and text that holds the query, in page order.
 * A text match carries a snippet and the ref of the element around it.
 */
export function findMatches(items: Item[], refs: RefRegistry, query: string): { matches: Match[]; total: number } {
  const wanted = normalizeSpace(query).toLowerCase();
  const words = wanted.split(" ").filter(Boolean);
  const matches: Match[] = [];
  let total = 0;
  const add = (match: Match, offscreen: boolean): void => {
    total++;
    if (matches.length < FIND_MAX) matches.push(offscreen ? { ...match, offscreen: true } : match);
  };
  for (const item of items) {
    if (item.kind === "element") {
      const placeholder = item.el.getAttribute("placeholder") ?? "";
      const haystack = `${item.role} ${item.name} ${placeholder}`.toLowerCase();
      if (words.every((word) => haystack.includes(word)))
        add({ ref: refs.refFor(item.el), role: item.role, name: item.name }, item.offscreen);
    } else if (item.kind === "heading" || item.kind === "text") {
      const lower = item.text.toLowerCase();
      let at = lower.indexOf(wanted);
      let found = 0;
      while (at >= 0 && found < 3) {
        add(
          { ref: refs.refFor(item.el), role: item.kind, name: cut(pageLine(snippet(item.text, at, wanted.length)), 200) },
          item.offscreen,
        );
        found++;
        at = lower.indexOf(wanted, at + Math.max(1, wanted.length));
      }
    }
  }
  return { matches, total };
}

export function linksOf(items: Item[], refs: RefRegistry): { links: object[]; total: number } {
  const links: object[] = [];
  let total = 0;
  for (const item of items) {
    if (item.kind !== "element" || item.role !== "link") continue;
    const href = linkHref(item.el);
    if (!href) continue;
    total++;
    if (links.length < LINKS_MAX) links.push({ ref: refs.refFor(item.el), text: item.name, href: pageAddress(href) });
  }
  return { links, total };
}

export function imagesOf(items: Item[], refs: RefRegistry): { images: object[]; total: number } {
  const images: object[] = [];
  let total = 0;
  for (const item of items) {
    if (item.kind !== "element" || item.role !== "img") continue;
    total++;
    if (images.length >= IMAGES_MAX) continue;
    const el = item.el as HTMLImageElement;
    const rect = el.getBoundingClientRect();
    images.push({
      ref: refs.refFor(el),
      src: pageAddress(imageSource(el)),
      alt: pageLine(el.getAttribute("alt") ?? item.name),
      width: el.naturalWidth || Math.round(rect.width) || Number(el.getAttribute("width")) || 0,
      height: el.naturalHeight || Math.round(rect.height) || Number(el.getAttribute("height")) || 0,
    });
  }
  return { images, total };
}
