// The snapshot text: one line per item of the walk.
//
//   - [e3] textbox "Search" placeholder="Search the site" value="shoes"
//   - [e4] button "Sign in"
//   - [e5] link "About us" href="https://example.org/about"
//   - [e6] combobox "Country" options=["France","Germany"] value="France"
//   - [e7] checkbox "Remember me" checked=false
//   - [e8] img "Logo" src="https://example.org/logo.png"
//   - heading "Welcome" level=1
//   - text: "Free delivery on orders over 30 €"
//   [iframe cross-origin: https://ads.example.net/frame]
//
// A line of something that is on the page but outside the viewport ends with "(offscreen)". The name is the
// first quoted text of a ref line and never holds a double quote. No text the page controls can break a
// line or pass for a ref (shared/text.ts), and the reply's `refs` give each ref's role and name as the
// element has them, for the labels kivo shows the user.
import { pageAddress, pageLine } from "../shared/text";
import { cut, deepActiveElement, inputType, isInput, isSelect, isTextArea, tagOf } from "./dom";
import { valueOf } from "./input";
import { textInside } from "./names";
import type { RefRegistry } from "./refs";
import type { Item } from "./walker";

const TEXT_LINE_MAX = 500;
const OPTIONS_SHOWN = 25;

export function quote(text: string): string {
  return `"${pageLine(text).replace(/"/g, "'")}"`;
}

/** An address in double quotes; a double quote in it is percent-encoded, as the address means the same. */
export function quoteAddress(url: string): string {
  return `"${pageAddress(url).replace(/"/g, "%22")}"`;
}

export function formatItem(item: Item, refs: RefRegistry, focused: Element | null): string {
  const off = item.offscreen ? " (offscreen)" : "";
  switch (item.kind) {
    case "text":
      return `- text: ${quote(cut(item.text, TEXT_LINE_MAX))}${off}`;
    case "heading":
      return `- heading ${quote(cut(item.text, 200))} level=${item.level}${off}`;
    case "frame":
      return `[iframe cross-origin: ${cut(pageAddress(item.src), 200)}]${off}`;
    case "element": {
      const ref = refs.refFor(item.el);
      const attrs = attributes(item.el, item.role, focused);
      return `- [${ref}] ${item.role} ${quote(item.name)}${attrs}${off}`;
    }
  }
}

/** The current value of a field as the snapshot shows it; a password is never shown. */
export function fieldValue(el: Element): string {
  if (isInput(el)) {
    const type = inputType(el);
    if (type === "password") return valueOf(el) ? "••••••" : "";
    if (type === "file") return Array.from(el.files ?? []).map((file) => file.name).join(", ");
    return valueOf(el);
  }
  if (isTextArea(el)) return valueOf(el);
  if (isSelect(el)) return Array.from(el.selectedOptions).map((option) => optionText(option)).join(", ");
  return textInside(el);
}

export function optionLabel(option: HTMLOptionElement): string {
  return pageLine(option.label || option.text);
}

/** Between a group's label and an option's in the snapshot and in select_option: "Europe › Paris". */
export const GROUP_SEPARATOR = " › ";

/** The option group an option sits in, if any. */
export function optionGroup(option: HTMLOptionElement): HTMLOptGroupElement | null {
  const parent = option.parentElement;
  return parent && tagOf(parent) === "optgroup" ? (parent as HTMLOptGroupElement) : null;
}

/** An option's label, after its group's label when it sits in a group: "Europe › Paris". */
export function optionText(option: HTMLOptionElement): string {
  const group = optionGroup(option);
  const label = group ? pageLine(group.label || group.getAttribute("label") || "") : "";
  return label ? `${label}${GROUP_SEPARATOR}${optionLabel(option)}` : optionLabel(option);
}

/** An option that cannot be chosen: disabled itself, or in a disabled group. */
export function optionDisabled(option: HTMLOptionElement): boolean {
  return option.disabled || optionGroup(option)?.disabled === true;
}

function attributes(el: Element, role: string, focused: Element | null): string {
  const out: string[] = [];
  const add = (name: string, value: string | null | undefined, max = 100): void => {
    if (value !== null && value !== undefined && value !== "") out.push(`${name}=${quote(cut(value, max))}`);
  };
  const addAddress = (name: string, value: string, max: number): void => {
    if (value !== "") out.push(`${name}=${quoteAddress(cut(value, max))}`);
  };
  const tag = tagOf(el);
  if (isInput(el)) {
    // The type is the page's own attribute: only a plain word is shown.
    const type = inputType(el);
    if (role === "textbox" && type !== "text" && /^[a-z][a-z0-9-]{0,19}$/.test(type)) out.push(`type=${type}`);
  }
  switch (role) {
    case "textbox":
    case "searchbox":
    case "spinbutton":
    case "combobox":
      if (isSelect(el)) {
        out.push(`options=${optionList(el)}`);
        add("value", fieldValue(el));
      } else {
        add("placeholder", el.getAttribute("placeholder"), 60);
        add("value", fieldValue(el));
      }
      break;
    case "listbox":
      if (isSelect(el)) {
        out.push(`options=${optionList(el)}`);
        add("selected", fieldValue(el));
      }
      break;
    case "checkbox":
    case "radio":
    case "switch":
    case "menuitemcheckbox":
    case "menuitemradio":
      out.push(`checked=${checkedState(el)}`);
      break;
    case "link": {
      const href = linkHref(el);
      if (href) addAddress("href", href, 200);
      break;
    }
    case "img":
      addAddress("src", imageSource(el), 150);
      break;
    case "slider":
      add("value", (el as HTMLInputElement).value ?? el.getAttribute("aria-valuenow"));
      add("min", el.getAttribute("min") ?? el.getAttribute("aria-valuemin"));
      add("max", el.getAttribute("max") ?? el.getAttribute("aria-valuemax"));
      break;
    case "file":
      add("accept", el.getAttribute("accept"));
      if (el.hasAttribute("multiple")) out.push("multiple");
      add("value", fieldValue(el));
      break;
  }
  if (role === "tab" || role === "option" || role === "treeitem") {
    if (el.getAttribute("aria-selected") === "true") out.push("selected=true");
  }
  const expanded = el.getAttribute("aria-expanded");
  if (expanded === "true" || expanded === "false") out.push(`expanded=${expanded}`);
  const pressed = el.getAttribute("aria-pressed");
  if (pressed === "true" || pressed === "false" || pressed === "mixed") out.push(`pressed=${pressed}`);
  if (isDisabled(el)) out.push("disabled");
  if ((tag === "input" || tag === "textarea") && el.hasAttribute("readonly")) out.push("readonly");
  if ((tag === "input" || tag === "textarea" || tag === "select") && el.hasAttribute("required")) out.push("required");
  if (focused === el) out.push("focused");
  return out.length > 0 ? " " + out.join(" ") : "";
}

function optionList(select: HTMLSelectElement): string {
  const labels = Array.from(select.options).map((option) => JSON.stringify(cut(optionText(option), 60).replace(/"/g, "'")));
  const shown = labels.slice(0, OPTIONS_SHOWN);
  const more = labels.length - shown.length;
  return `[${shown.join(",")}${more > 0 ? `,…+${more} more` : ""}]`;
}

export function checkedState(el: Element): string {
  if (isInput(el)) return el.indeterminate ? "mixed" : String(el.checked);
  const aria = el.getAttribute("aria-checked");
  return aria === "true" || aria === "mixed" ? aria : "false";
}

export function isDisabled(el: Element): boolean {
  if ((el as HTMLButtonElement).disabled === true) return true;
  return el.getAttribute("aria-disabled") === "true";
}

/** The absolute address of a link, or null for script links and bare fragments. */
export function linkHref(el: Element): string | null {
  const raw = el.getAttribute("href");
  if (raw === null) return null;
  if (/^\s*javascript:/i.test(raw)) return null;
  const href = (el as HTMLAnchorElement).href;
  return typeof href === "string" && href !== "" ? href : raw;
}

export function imageSource(el: Element): string {
  const src = (el as HTMLImageElement).currentSrc || (el as HTMLImageElement).src || el.getAttribute("src") || "";
  return src.startsWith("data:") ? "data:…" : src;
}

/** The role and name of the element a ref names, as its snapshot line shows them. */
export interface RefEntry {
  role: string;
  name: string;
}

export interface Snapshot {
  text: string;
  elements: number;
  complete: boolean;
  refs: Record<string, RefEntry>;
}

export function formatSnapshot(items: Item[], complete: boolean, refs: RefRegistry, doc: Document): Snapshot {
  const focused = deepActiveElement(doc);
  const entries: Record<string, RefEntry> = {};
  const lines = items.map((item) => {
    if (item.kind === "element") entries[refs.refFor(item.el)] = { role: item.role, name: pageLine(item.name).replace(/"/g, "'") };
    return formatItem(item, refs, focused);
  });
  // Marked off screen, so that it never counts as the middle of the viewport in kivo's window of the page.
  if (!complete)
    lines.push(`… (the page has more than ${items.length} elements; use find or get_text to reach the rest) (offscreen)`);
  return { text: lines.join("\n"), elements: items.length, complete, refs: entries };
}
