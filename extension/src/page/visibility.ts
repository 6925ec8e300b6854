// Whether an element is shown, and whether it is inside the viewport of the top page.
import { frameDocument, isInput, inputType, tagOf, viewOf } from "./dom";

const NEVER_SHOWN = new Set([
  "script", "style", "noscript", "template", "head", "meta", "link", "title", "base", "datalist", "param", "source",
  "track",
]);

/** True when neither the element nor anything inside it is shown. */
export function hiddenSubtree(el: Element): boolean {
  const tag = tagOf(el);
  if (NEVER_SHOWN.has(tag)) return true;
  if (isInput(el) && inputType(el) === "hidden") return true;
  if (el.getAttribute("aria-hidden") === "true") return true;
  if (el.hasAttribute("hidden") && tagOf(el) !== "input") return true;
  const style = viewOf(el).getComputedStyle(el);
  return style.display === "none" || style.contentVisibility === "hidden";
}

/** True when the element's own box is invisible (its children may still show). */
export function invisibleSelf(el: Element): boolean {
  const style = viewOf(el).getComputedStyle(el);
  return style.visibility === "hidden" || style.visibility === "collapse";
}

/** A display value that starts a new line of text. */
export function isBlockLike(el: Element): boolean {
  const display = viewOf(el).getComputedStyle(el).display;
  if (!display) return false;
  return !(display.startsWith("inline") || display === "contents" || display === "ruby");
}

export interface Offset {
  x: number;
  y: number;
}

/**
 * Geometry of the top document. Without a layout (a document that is not rendered), nothing counts as
 * off screen or empty.
 */
export class Layout {
  readonly enabled: boolean;
  private readonly width: number;
  private readonly height: number;

  constructor(doc: Document) {
    const win = doc.defaultView;
    const root = doc.documentElement?.getBoundingClientRect();
    this.enabled = !!root && (root.width > 0 || root.height > 0);
    this.width = win?.innerWidth ?? 0;
    this.height = win?.innerHeight ?? 0;
  }

  /** Whether the element lies wholly outside the top viewport (an element without a box never does). */
  offscreen(el: Element, offset: Offset): boolean {
    if (!this.enabled) return false;
    const r = el.getBoundingClientRect();
    if (r.width === 0 && r.height === 0) return false;
    const top = r.top + offset.y;
    const left = r.left + offset.x;
    return top + r.height <= 0 || top >= this.height || left + r.width <= 0 || left >= this.width;
  }

  /** The offset that turns coordinates inside a frame into the top viewport's. */
  frameOffset(frame: Element, outer: Offset): Offset {
    if (!this.enabled) return outer;
    const r = frame.getBoundingClientRect();
    const style = viewOf(frame).getComputedStyle(frame);
    const left = parseFloat(style.borderLeftWidth) + parseFloat(style.paddingLeft) || 0;
    const top = parseFloat(style.borderTopWidth) + parseFloat(style.paddingTop) || 0;
    return { x: outer.x + r.left + left, y: outer.y + r.top + top };
  }
}

export { frameDocument };
