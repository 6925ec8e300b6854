// One pass over the displayed page: the elements worth a ref, headings, runs of plain text and frames
// that cannot be looked into, in reading order. The snapshot, "find", "get_links" and "get_images" read
// this list.
import { displayedChildren, frameDocument, inputType, isElement, isInput, normalizeSpace, tagOf } from "./dom";
import { headingLevel, nameOf, roleOf, textInside } from "./names";
import { hiddenSubtree, invisibleSelf, isBlockLike, Layout, type Offset } from "./visibility";

export type Item =
  | { kind: "element"; el: Element; role: string; name: string; offscreen: boolean }
  | { kind: "heading"; el: Element; level: number; text: string; offscreen: boolean }
  | { kind: "text"; el: Element; text: string; offscreen: boolean }
  | { kind: "frame"; el: Element; src: string; offscreen: boolean };

export interface Walk {
  items: Item[];
  /** False when the walk stopped at the limit. */
  complete: boolean;
}

/** Roles whose content is walked for nested targets (a link around an image, a button in a tab). */
const CONTAINER_ROLES = new Set([
  "button", "link", "tab", "menuitem", "menuitemcheckbox", "menuitemradio", "option", "treeitem", "generic",
  "listbox", "checkbox", "radio", "switch",
]);

class LimitReached extends Error {}

interface Context {
  offset: Offset;
  /** Inside an element whose name already carries its text. */
  named: boolean;
  /** The parent's box is invisible (visibility: hidden), so its text is not shown. */
  invisible: boolean;
}

export function walkPage(doc: Document, limit = Infinity, root?: Element): Walk {
  const layout = new Layout(doc);
  const items: Item[] = [];
  let textParts: string[] = [];
  let textOwner: Element | null = null;
  let textOffset: Offset = { x: 0, y: 0 };

  const push = (item: Item): void => {
    if (items.length >= limit) throw new LimitReached();
    items.push(item);
  };
  const flush = (): void => {
    const text = normalizeSpace(textParts.join(""));
    const owner = textOwner;
    textParts = [];
    textOwner = null;
    if (text && owner) push({ kind: "text", el: owner, text, offscreen: layout.offscreen(owner, textOffset) });
  };

  const visitChildren = (el: Node, ctx: Context): void => {
    for (const child of displayedChildren(el)) visit(child, ctx);
  };

  const visit = (node: Node, ctx: Context): void => {
    if (node.nodeType === 3) {
      if (ctx.named || ctx.invisible) return;
      const value = node.nodeValue ?? "";
      if (value.trim() === "" && textParts.length === 0) return;
      if (!textOwner) {
        textOwner = node.parentElement;
        textOffset = ctx.offset;
      }
      textParts.push(value);
      return;
    }
    if (!isElement(node)) {
      if (node.nodeType === 11) visitChildren(node, ctx);
      return;
    }
    const el = node;
    const tag = tagOf(el);
    const fileInput = isInput(el) && inputType(el) === "file";
    if (hiddenSubtree(el) && !fileInput) return;
    if (tag === "iframe" || tag === "frame") {
      flush();
      const inner = frameDocument(el as HTMLIFrameElement);
      if (inner?.body) {
        visit(inner.body, { offset: layout.frameOffset(el, ctx.offset), named: false, invisible: false });
        flush();
      } else {
        const src = (el as HTMLIFrameElement).src || el.getAttribute("src") || "about:blank";
        push({ kind: "frame", el, src, offscreen: layout.offscreen(el, ctx.offset) });
      }
      return;
    }
    if (tag === "br") {
      flush();
      return;
    }
    const invisible = invisibleSelf(el);
    const block = isBlockLike(el);
    if (block) flush();
    const inner: Context = { offset: ctx.offset, named: ctx.named, invisible };
    if (!invisible || fileInput) {
      const level = ctx.named ? 0 : headingLevel(el);
      if (level > 0) {
        flush();
        const text = textInside(el);
        if (text) push({ kind: "heading", el, level, text, offscreen: layout.offscreen(el, ctx.offset) });
        visitChildren(el, { ...inner, named: true });
        return;
      }
      const role = roleOf(el);
      if (role) {
        flush();
        push({ kind: "element", el, role, name: nameOf(el, role), offscreen: layout.offscreen(el, ctx.offset) });
        if (CONTAINER_ROLES.has(role) && !isFormField(tag)) visitChildren(el, { ...inner, named: true });
        if (block) flush();
        return;
      }
      // A label's text is the name of its control, which gets a line of its own.
      if (tag === "label" && (el as HTMLLabelElement).control) {
        visitChildren(el, { ...inner, named: true });
        if (block) flush();
        return;
      }
    }
    visitChildren(el, inner);
    if (block) flush();
  };

  let complete = true;
  try {
    const start = root ?? doc.body ?? doc.documentElement;
    if (start) visit(start, { offset: { x: 0, y: 0 }, named: false, invisible: false });
    flush();
  } catch (error) {
    if (!(error instanceof LimitReached)) throw error;
    complete = false;
  }
  return { items, complete };
}

function isFormField(tag: string): boolean {
  return tag === "input" || tag === "select" || tag === "textarea";
}
