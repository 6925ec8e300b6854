// The role word and the accessible name of an element, as the snapshot shows them.
import { cut, displayedChildren, editableRoot, inputType, isElement, isInput, normalizeSpace, tagOf } from "./dom";
import { pageLine } from "../shared/text";
import { hiddenSubtree } from "./visibility";

/** ARIA roles that mark an element the user can act on, or an image. */
const ACTIONABLE_ROLES = new Set([
  "button", "link", "checkbox", "radio", "switch", "tab", "menuitem", "menuitemcheckbox", "menuitemradio", "option",
  "textbox", "searchbox", "combobox", "listbox", "slider", "spinbutton", "treeitem", "img", "image",
]);

/** Roles whose name is the text inside the element. */
const NAME_FROM_CONTENT = new Set([
  "button", "link", "checkbox", "radio", "switch", "tab", "menuitem", "menuitemcheckbox", "menuitemradio", "option",
  "treeitem", "heading", "generic",
]);

const INPUT_ROLES: Record<string, string> = {
  button: "button",
  submit: "button",
  reset: "button",
  image: "button",
  checkbox: "checkbox",
  radio: "radio",
  range: "slider",
  number: "spinbutton",
  search: "searchbox",
  file: "file",
  color: "button",
};

/** The role word of an element worth a ref, or null for text, structure and decoration. */
export function roleOf(el: Element): string | null {
  const explicit = (el.getAttribute("role") || "").trim().split(/\s+/)[0]?.toLowerCase() ?? "";
  if (explicit === "presentation" || explicit === "none") {
    // A focusable element keeps its own role; anything else is decoration.
    if (!el.hasAttribute("tabindex")) return null;
  } else if (ACTIONABLE_ROLES.has(explicit)) {
    return explicit === "image" ? "img" : explicit;
  }
  const tag = tagOf(el);
  switch (tag) {
    case "a":
    case "area":
      if (el.hasAttribute("href")) return "link";
      break;
    case "button":
      return "button";
    case "summary":
      return "button";
    case "textarea":
      return "textbox";
    case "select": {
      const select = el as HTMLSelectElement;
      return select.multiple || select.size > 1 ? "listbox" : "combobox";
    }
    case "input": {
      const type = inputType(el as HTMLInputElement);
      if (type === "hidden") return null;
      if (INPUT_ROLES[type]) return INPUT_ROLES[type];
      return el.hasAttribute("list") ? "combobox" : "textbox";
    }
    case "img":
      if (el.getAttribute("src") || el.getAttribute("srcset") || el.getAttribute("alt")) return "img";
      return null;
    case "svg":
      if (el.getAttribute("aria-label") || el.getAttribute("aria-labelledby")) return "img";
      break;
  }
  if (editableRoot(el) === el) return "textbox";
  return isClickable(el) ? "generic" : null;
}

/** Elements scripts made clickable, focusable or draggable without giving them a role. */
function isClickable(el: Element): boolean {
  if (el.hasAttribute("onclick") || el.getAttribute("draggable") === "true") return true;
  const tabindex = el.getAttribute("tabindex");
  if (tabindex !== null && Number(tabindex) >= 0 && tagOf(el) !== "body" && tagOf(el) !== "html") return true;
  return false;
}

/** The text shown inside an element, images counted by their alt text, hidden parts left out. */
export function textInside(node: Node, limit = 400): string {
  const parts: string[] = [];
  let length = 0;
  const visit = (n: Node): void => {
    if (length > limit) return;
    if (n.nodeType === 3) {
      const text = n.nodeValue ?? "";
      parts.push(text);
      length += text.length;
      return;
    }
    if (!isElement(n)) {
      if (n.nodeType === 11) for (const child of Array.from(n.childNodes)) visit(child);
      return;
    }
    if (hiddenSubtree(n)) return;
    const tag = tagOf(n);
    if (tag === "img" || (tag === "input" && inputType(n as HTMLInputElement) === "image")) {
      const alt = n.getAttribute("alt");
      if (alt) parts.push(` ${alt} `);
      return;
    }
    if (tag === "svg") {
      const label = n.getAttribute("aria-label") || n.querySelector("title")?.textContent;
      if (label) parts.push(` ${label} `);
      return;
    }
    const label = n.getAttribute("aria-label");
    if (label && n !== node) {
      parts.push(` ${label} `);
      return;
    }
    if (tag === "br") parts.push(" ");
    for (const child of displayedChildren(n)) visit(child);
    if (tag !== "span" && tag !== "b" && tag !== "i" && tag !== "em" && tag !== "strong") parts.push(" ");
  };
  visit(node);
  return normalizeSpace(parts.join(""));
}

function byIds(el: Element, ids: string): string {
  const root = el.getRootNode() as Document | ShadowRoot;
  const doc = el.ownerDocument;
  return ids
    .split(/\s+/)
    .filter(Boolean)
    .map((id) => {
      const target = (typeof root.getElementById === "function" ? root.getElementById(id) : null) ?? doc.getElementById(id);
      return target ? target.getAttribute("aria-label") || textInside(target) : "";
    })
    .filter(Boolean)
    .join(" ");
}

function labelsOf(el: Element): string {
  const labels = (el as HTMLInputElement).labels;
  if (labels && labels.length > 0)
    return Array.from(labels)
      .map((label) => labelText(label))
      .filter(Boolean)
      .join(" ");
  return "";
}

/** A label's text without the control that sits inside it. */
function labelText(label: Element): string {
  if (!label.querySelector("input, select, textarea")) return textInside(label);
  const clone = label.cloneNode(true) as Element;
  for (const inner of Array.from(clone.querySelectorAll("input, select, textarea"))) inner.remove();
  return textInside(clone);
}

/**
 * The accessible name, simplified: what a screen reader would announce for the element, on one line and
 * unable to pass for a ref.
 */
export function nameOf(el: Element, role: string): string {
  const labelledBy = el.getAttribute("aria-labelledby");
  let name = labelledBy ? byIds(el, labelledBy) : "";
  if (!name) name = normalizeSpace(el.getAttribute("aria-label") || "");
  const tag = tagOf(el);
  if (!name && (tag === "input" || tag === "select" || tag === "textarea" || tag === "button")) name = labelsOf(el);
  if (!name && isInput(el)) {
    const type = inputType(el);
    if (type === "submit" || type === "reset" || type === "button")
      name = el.value || el.getAttribute("value") || (type === "submit" ? "Submit" : type === "reset" ? "Reset" : "");
    else if (type === "image") name = el.getAttribute("alt") || el.getAttribute("value") || "Submit";
  }
  if (!name && tag === "img") name = el.getAttribute("alt") || "";
  if (!name && tag === "svg") name = el.querySelector("title")?.textContent || "";
  if (!name && NAME_FROM_CONTENT.has(role) && tag !== "input" && tag !== "select" && tag !== "textarea")
    name = textInside(el);
  if (!name) name = el.getAttribute("title") || "";
  if (!name && (role === "textbox" || role === "searchbox" || role === "combobox"))
    name = el.getAttribute("placeholder") || el.getAttribute("aria-placeholder") || "";
  return cut(pageLine(name), 100);
}

/** The heading level (1 to 6) of a heading element, or 0. */
export function headingLevel(el: Element): number {
  const match = /^h([1-6])$/.exec(tagOf(el));
  if (match) return Number(match[1]);
  if ((el.getAttribute("role") || "").trim().toLowerCase() === "heading") {
    const level = Number(el.getAttribute("aria-level"));
    return level >= 1 && level <= 6 ? level : 2;
  }
  return 0;
}
