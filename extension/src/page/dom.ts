// DOM helpers that work across the frames of a page: every check goes by tag name rather than by
// `instanceof`, since an element of a same-origin frame belongs to that frame's window.
import { oneLine } from "../shared/text";

export type PageWindow = Window & typeof globalThis;

export function viewOf(node: Node): PageWindow {
  const doc = node.nodeType === 9 ? (node as Document) : node.ownerDocument;
  const view = doc?.defaultView;
  if (!view) throw new Error("the element is not in a displayed document");
  return view as PageWindow;
}

export function tagOf(el: Element): string {
  return el.localName.toLowerCase();
}

export function isElement(node: Node | null | undefined): node is Element {
  return !!node && node.nodeType === 1;
}

export function isInput(el: Element): el is HTMLInputElement {
  return tagOf(el) === "input";
}

export function isTextArea(el: Element): el is HTMLTextAreaElement {
  return tagOf(el) === "textarea";
}

export function isSelect(el: Element): el is HTMLSelectElement {
  return tagOf(el) === "select";
}

export function inputType(el: HTMLInputElement): string {
  return (el.getAttribute("type") || "text").trim().toLowerCase();
}

const TEXT_INPUT_TYPES = new Set([
  "text", "search", "email", "url", "tel", "password", "number", "date", "time", "datetime-local", "month", "week",
]);

/** An input whose value is typed as text. Unknown types behave as text inputs in browsers. */
export function isTextInput(el: Element): el is HTMLInputElement {
  if (!isInput(el)) return false;
  const type = inputType(el);
  return TEXT_INPUT_TYPES.has(type) || !KNOWN_NON_TEXT_TYPES.has(type);
}

const KNOWN_NON_TEXT_TYPES = new Set([
  "hidden", "checkbox", "radio", "file", "submit", "reset", "button", "image", "range", "color",
]);

function editableByAttribute(el: Element): boolean {
  for (let e: Element | null = el; e; e = e.parentElement) {
    const value = e.getAttribute("contenteditable");
    if (value !== null) return value.toLowerCase() !== "false";
  }
  return false;
}

/** Whether the element's content is editable (contenteditable or a document in design mode). */
export function isEditable(el: Element): boolean {
  const flag = (el as HTMLElement).isContentEditable;
  return typeof flag === "boolean" ? flag : editableByAttribute(el);
}

/** The outermost element of the editable region that holds `el`, or null. */
export function editableRoot(el: Element): HTMLElement | null {
  if (!isEditable(el)) return null;
  let root = el;
  while (root.parentElement && isEditable(root.parentElement) && tagOf(root.parentElement) !== "body")
    root = root.parentElement;
  return root as HTMLElement;
}

/** The text on one line: runs of white space, control characters and line separators become one space. */
export function normalizeSpace(text: string): string {
  return oneLine(text);
}

/** Cuts a text to `max` characters (code points), marking the cut with an ellipsis. */
export function cut(text: string, max: number): string {
  const chars = Array.from(text);
  return chars.length <= max ? text : chars.slice(0, max).join("") + "…";
}

/**
 * The children of a node in the order they are displayed: a shadow host's shadow tree (whose slots
 * bring in the light children), a slot's assigned nodes, and otherwise the plain children.
 */
export function displayedChildren(node: Node): Node[] {
  if (isElement(node)) {
    const shadow = (node as HTMLElement).shadowRoot;
    if (shadow) return Array.from(shadow.childNodes);
    if (tagOf(node) === "slot") {
      const slot = node as HTMLSlotElement;
      const assigned = typeof slot.assignedNodes === "function" ? slot.assignedNodes({ flatten: true }) : [];
      if (assigned.length > 0) return assigned;
    }
  }
  return Array.from(node.childNodes);
}

/** The document of a same-origin frame, or null when the frame's page is out of reach. */
export function frameDocument(frame: HTMLIFrameElement | HTMLFrameElement): Document | null {
  try {
    const doc = frame.contentDocument;
    return doc && doc.documentElement ? doc : null;
  } catch {
    return null;
  }
}

/** Finds an element anywhere in the document, its shadow trees and its same-origin frames. */
export function deepQuery(root: Document | ShadowRoot | Element, selector: string): Element | null {
  const direct = root.querySelector(selector);
  if (direct) return direct;
  for (const el of Array.from(root.querySelectorAll("*"))) {
    const shadow = (el as HTMLElement).shadowRoot;
    if (shadow) {
      const found = deepQuery(shadow, selector);
      if (found) return found;
    }
    const tag = tagOf(el);
    if (tag === "iframe" || tag === "frame") {
      const doc = frameDocument(el as HTMLIFrameElement);
      if (doc) {
        const found = deepQuery(doc, selector);
        if (found) return found;
      }
    }
  }
  return null;
}

/** The element that has the keyboard focus, looking into shadow roots and same-origin frames. */
export function deepActiveElement(doc: Document): Element | null {
  let active: Element | null = doc.activeElement;
  for (;;) {
    if (!active) return null;
    const shadow = (active as HTMLElement).shadowRoot;
    if (shadow && shadow.activeElement) {
      active = shadow.activeElement;
      continue;
    }
    const tag = tagOf(active);
    if (tag === "iframe" || tag === "frame") {
      const inner = frameDocument(active as HTMLIFrameElement);
      if (inner && inner.activeElement && inner.activeElement !== inner.body) {
        active = inner.activeElement;
        continue;
      }
    }
    return active;
  }
}
