// Mouse and keyboard input as a person's would reach the page: the events a browser fires, in its order,
// and the default actions scripts expect from them (a link click follows the link, Enter submits the form,
// Tab moves the focus, a typed character lands in the field).
import { ActionError } from "../shared/errors";
import {
  editableRoot,
  inputType,
  isElement,
  isInput,
  isSelect,
  isTextArea,
  isTextInput,
  tagOf,
  viewOf,
  deepActiveElement,
  type PageWindow,
} from "./dom";
import { hiddenSubtree } from "./visibility";

export interface Point {
  x: number;
  y: number;
}

export function scrollIntoView(el: Element): void {
  if (typeof el.scrollIntoView === "function") el.scrollIntoView({ block: "center", inline: "center", behavior: "instant" });
}

export function centerOf(el: Element): Point {
  const r = el.getBoundingClientRect();
  return { x: r.left + r.width / 2, y: r.top + r.height / 2 };
}

type MouseButton = "left" | "middle" | "right";
const BUTTON_CODE: Record<MouseButton, number> = { left: 0, middle: 1, right: 2 };
const BUTTONS_MASK: Record<MouseButton, number> = { left: 1, middle: 4, right: 2 };

function mouseInit(win: PageWindow, at: Point, button: MouseButton, pressed: boolean, detail: number): MouseEventInit {
  return {
    bubbles: true,
    cancelable: true,
    composed: true,
    view: win,
    clientX: at.x,
    clientY: at.y,
    screenX: at.x,
    screenY: at.y,
    button: BUTTON_CODE[button],
    buttons: pressed ? BUTTONS_MASK[button] : 0,
    detail,
  };
}

/** Fires a mouse event (a pointer event for "pointer…" types) and says whether it was not cancelled. */
function fire(el: Element, type: string, init: MouseEventInit): boolean {
  const win = viewOf(el);
  if (type.startsWith("pointer")) {
    const Pointer = win.PointerEvent ?? win.MouseEvent;
    return el.dispatchEvent(new Pointer(type, { ...init, pointerId: 1, pointerType: "mouse", isPrimary: true } as PointerEventInit));
  }
  const noBubble = type === "mouseenter" || type === "mouseleave" || type === "pointerenter" || type === "pointerleave";
  return el.dispatchEvent(new win.MouseEvent(type, noBubble ? { ...init, bubbles: false } : init));
}

function focusableAncestor(el: Element): HTMLElement | null {
  for (let e: Element | null = el; e; e = e.parentElement) {
    if (isFocusable(e)) return e as HTMLElement;
  }
  return null;
}

export function isFocusable(el: Element): boolean {
  const tag = tagOf(el);
  if ((el as HTMLButtonElement).disabled) return false;
  if (tag === "a" || tag === "area") return el.hasAttribute("href");
  if (tag === "input") return inputType(el as HTMLInputElement) !== "hidden";
  if (tag === "button" || tag === "select" || tag === "textarea" || tag === "iframe" || tag === "summary") return true;
  const tabindex = el.getAttribute("tabindex");
  if (tabindex !== null && !Number.isNaN(Number(tabindex))) return true;
  return editableRoot(el) === el;
}

export function hover(el: Element): void {
  scrollIntoView(el);
  const win = viewOf(el);
  const init = mouseInit(win, centerOf(el), "left", false, 0);
  for (const type of ["pointerover", "pointerenter", "mouseover", "mouseenter", "pointermove", "mousemove"]) fire(el, type, init);
}

/** What a click asks the extension to do that a page script may not: open a link in a new tab. */
export interface ClickOutcome {
  open_url?: string;
}

/**
 * Clicks like a mouse: hover, press, focus, release, click (twice and a dblclick for a double click).
 * A link meant for a new tab is not opened by the page (the popup blocker would stop it): the outcome
 * names it for the extension to open.
 */
export function click(el: Element, button: MouseButton = "left", count = 1): ClickOutcome {
  if ((el as HTMLButtonElement).disabled === true) throw new ActionError("the element is disabled");
  scrollIntoView(el);
  const win = viewOf(el);
  const at = centerOf(el);
  const doc = el.ownerDocument;
  for (const type of ["pointerover", "pointerenter", "mouseover", "mouseenter", "pointermove", "mousemove"])
    fire(el, type, mouseInit(win, at, "left", false, 0));
  const link = el.closest("a[href], area[href]") as HTMLAnchorElement | null;
  const outcome: ClickOutcome = {};

  if (button === "right") {
    fire(el, "pointerdown", mouseInit(win, at, "right", true, 1));
    fire(el, "mousedown", mouseInit(win, at, "right", true, 1));
    fire(el, "pointerup", mouseInit(win, at, "right", false, 1));
    fire(el, "mouseup", mouseInit(win, at, "right", false, 1));
    fire(el, "contextmenu", mouseInit(win, at, "right", false, 1));
    return outcome;
  }
  if (button === "middle") {
    fire(el, "pointerdown", mouseInit(win, at, "middle", true, 1));
    fire(el, "mousedown", mouseInit(win, at, "middle", true, 1));
    fire(el, "pointerup", mouseInit(win, at, "middle", false, 1));
    fire(el, "mouseup", mouseInit(win, at, "middle", false, 1));
    const allowed = fire(el, "auxclick", mouseInit(win, at, "middle", false, 1));
    if (allowed && link && linkOpensPage(link)) {
      outcome.open_url = link.href;
    }
    return outcome;
  }

  for (let detail = 1; detail <= count; detail++) {
    fire(el, "pointerdown", mouseInit(win, at, "left", true, detail));
    const focus = fire(el, "mousedown", mouseInit(win, at, "left", true, detail));
    if (focus) {
      const target = focusableAncestor(el);
      if (target) target.focus({ preventScroll: true });
      else if (doc.activeElement && doc.activeElement !== doc.body) (doc.activeElement as HTMLElement).blur?.();
    }
    fire(el, "pointerup", mouseInit(win, at, "left", false, detail));
    fire(el, "mouseup", mouseInit(win, at, "left", false, detail));
    const newTab = link && detail === 1 && linkOpensPage(link) && opensNewBrowsingContext(link);
    let opened: string | undefined;
    let stop: ((event: Event) => void) | undefined;
    if (newTab) {
      // Runs after the page's own handlers: a link they cancelled stays cancelled.
      stop = (event: Event) => {
        if (!event.defaultPrevented) {
          opened = link.href;
          event.preventDefault();
        }
      };
      win.addEventListener("click", stop);
    }
    try {
      fire(el, "click", mouseInit(win, at, "left", false, detail));
    } finally {
      if (stop) win.removeEventListener("click", stop);
    }
    if (opened) outcome.open_url = opened;
  }
  if (count >= 2) fire(el, "dblclick", mouseInit(win, at, "left", false, 2));
  return outcome;
}

function linkOpensPage(link: HTMLAnchorElement): boolean {
  return !!link.href && !/^\s*javascript:/i.test(link.getAttribute("href") ?? "") && !link.hasAttribute("download");
}

function opensNewBrowsingContext(link: HTMLAnchorElement): boolean {
  const target = (link.getAttribute("target") || "").trim().toLowerCase();
  return target !== "" && target !== "_self" && target !== "_top" && target !== "_parent";
}

/** Drags one element onto another with the mouse and HTML drag-and-drop events. */
export function drag(from: Element, to: Element): void {
  scrollIntoView(from);
  const win = viewOf(from);
  const start = centerOf(from);
  fire(from, "pointerover", mouseInit(win, start, "left", false, 0));
  fire(from, "mouseover", mouseInit(win, start, "left", false, 0));
  fire(from, "pointerdown", mouseInit(win, start, "left", true, 1));
  fire(from, "mousedown", mouseInit(win, start, "left", true, 1));
  const transfer = typeof win.DataTransfer === "function" ? new win.DataTransfer() : null;
  const dragEvent = (target: Element, type: string, at: Point): boolean => {
    const init = { ...mouseInit(win, at, "left", true, 0), dataTransfer: transfer };
    const Drag = typeof win.DragEvent === "function" ? win.DragEvent : win.MouseEvent;
    return target.dispatchEvent(new Drag(type, init as DragEventInit));
  };
  const dragging = dragEvent(from, "dragstart", start);
  fire(from, "pointermove", mouseInit(win, start, "left", true, 0));
  fire(from, "mousemove", mouseInit(win, start, "left", true, 0));
  scrollIntoView(to);
  const end = centerOf(to);
  if (dragging) dragEvent(from, "drag", start);
  fire(to, "pointerover", mouseInit(win, end, "left", true, 0));
  fire(to, "mouseover", mouseInit(win, end, "left", true, 0));
  fire(to, "pointermove", mouseInit(win, end, "left", true, 0));
  fire(to, "mousemove", mouseInit(win, end, "left", true, 0));
  if (dragging) {
    dragEvent(to, "dragenter", end);
    dragEvent(to, "dragover", end);
    dragEvent(to, "drop", end);
    dragEvent(from, "dragend", end);
  }
  fire(to, "pointerup", mouseInit(win, end, "left", false, 1));
  fire(to, "mouseup", mouseInit(win, end, "left", false, 1));
}

// ---- keyboard ----

interface KeyInfo {
  key: string;
  code: string;
  keyCode: number;
}

const NAMED_KEYS: Record<string, KeyInfo> = {};
function named(key: string, code: string, keyCode: number, ...aliases: string[]): void {
  for (const name of [key, ...aliases]) NAMED_KEYS[name.toLowerCase()] = { key, code, keyCode };
}
named("Enter", "Enter", 13, "Return");
named("Tab", "Tab", 9);
named("Escape", "Escape", 27, "Esc");
named("Backspace", "Backspace", 8);
named("Delete", "Delete", 46, "Del");
named(" ", "Space", 32, "Space", "Spacebar");
named("ArrowUp", "ArrowUp", 38, "Up");
named("ArrowDown", "ArrowDown", 40, "Down");
named("ArrowLeft", "ArrowLeft", 37, "Left");
named("ArrowRight", "ArrowRight", 39, "Right");
named("Home", "Home", 36);
named("End", "End", 35);
named("PageUp", "PageUp", 33);
named("PageDown", "PageDown", 34);
named("Insert", "Insert", 45);
named("Shift", "ShiftLeft", 16);
named("Control", "ControlLeft", 17);
named("Alt", "AltLeft", 18);
named("Meta", "MetaLeft", 91);
for (let n = 1; n <= 12; n++) named(`F${n}`, `F${n}`, 111 + n);

const PUNCTUATION_CODES: Record<string, [string, number]> = {
  ";": ["Semicolon", 186], "=": ["Equal", 187], ",": ["Comma", 188], "-": ["Minus", 189], ".": ["Period", 190],
  "/": ["Slash", 191], "`": ["Backquote", 192], "[": ["BracketLeft", 219], "\\": ["Backslash", 220],
  "]": ["BracketRight", 221], "'": ["Quote", 222],
};

function charKey(ch: string, shift: boolean): KeyInfo {
  if (/^[a-z]$/i.test(ch)) {
    const upper = ch.toUpperCase();
    return { key: shift ? upper : ch, code: `Key${upper}`, keyCode: upper.charCodeAt(0) };
  }
  if (/^[0-9]$/.test(ch)) return { key: ch, code: `Digit${ch}`, keyCode: ch.charCodeAt(0) };
  if (ch === " ") return { key: " ", code: "Space", keyCode: 32 };
  const punctuation = PUNCTUATION_CODES[ch];
  if (punctuation) return { key: ch, code: punctuation[0], keyCode: punctuation[1] };
  return { key: ch, code: "", keyCode: 0 };
}

export interface KeyCombo extends KeyInfo {
  ctrlKey: boolean;
  shiftKey: boolean;
  altKey: boolean;
  metaKey: boolean;
}

const MODIFIERS: Record<string, keyof Pick<KeyCombo, "ctrlKey" | "shiftKey" | "altKey" | "metaKey">> = {
  control: "ctrlKey", ctrl: "ctrlKey", shift: "shiftKey", alt: "altKey", option: "altKey", meta: "metaKey",
  cmd: "metaKey", command: "metaKey", super: "metaKey", win: "metaKey",
};

/** Parses "Enter", "Control+a", "Shift+Tab" or a sequence of them separated by spaces. */
export function parseKeys(keys: string): KeyCombo[] {
  const tokens = keys.trim().split(/\s+/).filter(Boolean);
  if (tokens.length === 0) throw new ActionError('"keys" must name a key such as Enter or Control+a');
  return tokens.map((token) => parseCombo(token, keys));
}

function parseCombo(token: string, whole: string): KeyCombo {
  const parts = token.endsWith("++") ? [...token.slice(0, -2).split("+").filter(Boolean), "+"] : token.split("+");
  if (parts.some((part) => part === "")) throw new ActionError(`cannot read the key combination "${whole}"`);
  const combo: KeyCombo = { key: "", code: "", keyCode: 0, ctrlKey: false, shiftKey: false, altKey: false, metaKey: false };
  const last = parts[parts.length - 1];
  for (const modifier of parts.slice(0, -1)) {
    const flag = MODIFIERS[modifier.toLowerCase()];
    if (!flag) throw new ActionError(`unknown modifier "${modifier}" in "${whole}" (use Control, Shift, Alt or Meta)`);
    combo[flag] = true;
  }
  let info: KeyInfo | undefined;
  if (Array.from(last).length === 1) info = charKey(last, combo.shiftKey);
  else info = NAMED_KEYS[last.toLowerCase()];
  if (!info) throw new ActionError(`unknown key "${last}" in "${whole}"; to enter text use the type action`);
  const flag = MODIFIERS[last.toLowerCase()];
  if (flag) combo[flag] = true;
  return { ...combo, ...info };
}

function keyboardEvent(target: Element, type: string, combo: KeyCombo, charCode = 0): boolean {
  const win = viewOf(target);
  const init = {
    key: combo.key,
    code: combo.code,
    keyCode: type === "keypress" ? charCode : combo.keyCode,
    which: type === "keypress" ? charCode : combo.keyCode,
    charCode,
    ctrlKey: combo.ctrlKey,
    shiftKey: combo.shiftKey,
    altKey: combo.altKey,
    metaKey: combo.metaKey,
    bubbles: true,
    cancelable: true,
    composed: true,
    view: win,
  } as KeyboardEventInit;
  return target.dispatchEvent(new win.KeyboardEvent(type, init));
}

function isPrintable(combo: KeyCombo): boolean {
  return Array.from(combo.key).length === 1 && !combo.ctrlKey && !combo.metaKey && !combo.altKey;
}

/** The element keys go to: the focused one, or the body. */
export function keyTarget(doc: Document): Element {
  return deepActiveElement(doc) ?? doc.body ?? doc.documentElement;
}

/**
 * Presses one key combination on the focused element (or on `on`, an element that cannot take the focus),
 * with the browser's default action when not cancelled.
 */
export function pressCombo(doc: Document, combo: KeyCombo, on?: Element): void {
  const target = on ?? keyTarget(doc);
  const allowed = keyboardEvent(target, "keydown", combo);
  if (allowed) {
    if (isPrintable(combo) || (combo.key === "Enter" && !combo.ctrlKey && !combo.altKey && !combo.metaKey)) {
      const charCode = combo.key === "Enter" ? 13 : combo.key.codePointAt(0)!;
      if (keyboardEvent(target, "keypress", combo, charCode)) defaultAction(target, combo);
    } else {
      defaultAction(target, combo);
    }
  }
  keyboardEvent(on ?? keyTarget(doc), "keyup", combo);
}

function defaultAction(target: Element, combo: KeyCombo): void {
  const doc = target.ownerDocument;
  const win = viewOf(target);
  const editable = isTextField(target);
  const plain = !combo.ctrlKey && !combo.metaKey && !combo.altKey;
  switch (combo.key) {
    case "Enter":
      if (isTextInput(target)) submitImplicitly(target);
      else if (isTextArea(target) || editableRoot(target)) insertText(target, "\n");
      else if (isActivatable(target)) (target as HTMLElement).click();
      return;
    case "Tab":
      if (!combo.ctrlKey && !combo.altKey && !combo.metaKey) moveFocus(doc, !combo.shiftKey, target);
      return;
    case " ":
      if (editable && plain) insertText(target, " ");
      else if (isActivatable(target) || isToggle(target)) (target as HTMLElement).click();
      else if (plain) scrollPage(win, 0, combo.shiftKey ? -win.innerHeight * 0.875 : win.innerHeight * 0.875);
      return;
    case "Backspace":
    case "Delete":
      if (editable) deleteText(target, combo.key === "Backspace");
      return;
    case "ArrowDown":
    case "ArrowUp":
      if (isSelect(target) && !target.multiple) {
        const next = target.selectedIndex + (combo.key === "ArrowDown" ? 1 : -1);
        if (next >= 0 && next < target.options.length) {
          target.selectedIndex = next;
          fireInputAndChange(target);
        }
      } else if (!editable) scrollPage(win, 0, combo.key === "ArrowDown" ? 40 : -40);
      return;
    case "ArrowLeft":
    case "ArrowRight":
      if (!editable) scrollPage(win, combo.key === "ArrowRight" ? 40 : -40, 0);
      return;
    case "PageDown":
    case "PageUp":
      if (!editable) scrollPage(win, 0, (combo.key === "PageDown" ? 1 : -1) * win.innerHeight * 0.875);
      return;
    case "Home":
    case "End":
      if (isTextInput(target) || isTextArea(target)) {
        const field = target as HTMLInputElement | HTMLTextAreaElement;
        setCaret(field, combo.key === "Home" ? 0 : valueOf(field).length);
      } else if (!editable) {
        const root = doc.scrollingElement ?? doc.documentElement;
        scrollPage(win, 0, combo.key === "Home" ? -root.scrollHeight : root.scrollHeight);
      }
      return;
  }
  if ((combo.ctrlKey || combo.metaKey) && combo.key.toLowerCase() === "a" && !combo.altKey) {
    selectAll(target);
    return;
  }
  if (isPrintable(combo) && editable) insertText(target, combo.key);
}

function scrollPage(win: PageWindow, dx: number, dy: number): void {
  if (typeof win.scrollBy === "function") win.scrollBy({ left: dx, top: dy, behavior: "instant" });
}

function isActivatable(el: Element): boolean {
  const tag = tagOf(el);
  if (tag === "button" || tag === "summary") return true;
  if ((tag === "a" || tag === "area") && el.hasAttribute("href")) return true;
  if (isInput(el)) return ["button", "submit", "reset", "image", "file", "color"].includes(inputType(el));
  const role = (el.getAttribute("role") || "").toLowerCase();
  return role === "button" || role === "link" || role === "menuitem" || role === "tab" || role === "option";
}

function isToggle(el: Element): boolean {
  if (isInput(el)) return inputType(el) === "checkbox" || inputType(el) === "radio";
  const role = (el.getAttribute("role") || "").toLowerCase();
  return role === "checkbox" || role === "switch" || role === "radio";
}

/** An element that takes typed text. */
export function isTextField(el: Element): boolean {
  return isTextInput(el) || isTextArea(el) || editableRoot(el) !== null;
}

/** Enter in a text field: the form's default button is clicked, or the form is submitted. */
function submitImplicitly(input: HTMLInputElement): void {
  const form = input.form;
  if (!form) return;
  const submitter = Array.from(form.elements).find(
    (el) =>
      (tagOf(el) === "button" && ((el.getAttribute("type") || "submit").toLowerCase() === "submit")) ||
      (isInput(el) && (inputType(el) === "submit" || inputType(el) === "image")),
  ) as HTMLElement | undefined;
  if (submitter) {
    if (!(submitter as HTMLButtonElement).disabled) submitter.click();
    return;
  }
  if (typeof form.requestSubmit === "function") form.requestSubmit();
  else form.submit();
}

/** Moves the focus to the next (or previous) element in tab order, as Tab does. */
export function moveFocus(doc: Document, forward: boolean, from: Element): void {
  const candidates = Array.from(doc.querySelectorAll("*")).filter((el) => {
    if (!isFocusable(el)) return false;
    const tabindex = el.getAttribute("tabindex");
    if (tabindex !== null && Number(tabindex) < 0) return false;
    for (let e: Element | null = el; e; e = e.parentElement) if (hiddenSubtree(e)) return false;
    return true;
  });
  const positive = candidates
    .filter((el) => Number(el.getAttribute("tabindex")) > 0)
    .sort((a, b) => Number(a.getAttribute("tabindex")) - Number(b.getAttribute("tabindex")));
  const order = [...positive, ...candidates.filter((el) => !(Number(el.getAttribute("tabindex")) > 0))];
  if (order.length === 0) return;
  const index = order.indexOf(from);
  const next = index < 0 ? (forward ? 0 : order.length - 1) : (index + (forward ? 1 : -1) + order.length) % order.length;
  const el = order[next] as HTMLElement;
  el.focus();
  if (isTextInput(el) && typeof el.select === "function") {
    try {
      el.select();
    } catch {
      // some input types have no selection
    }
  }
}

function selectAll(target: Element): void {
  if (isTextInput(target) || isTextArea(target)) {
    try {
      (target as HTMLInputElement).select();
      return;
    } catch {
      // fall through to the document selection
    }
  }
  const doc = target.ownerDocument;
  const selection = doc.getSelection();
  if (!selection) return;
  const root = editableRoot(target) ?? doc.body;
  if (!root) return;
  const range = doc.createRange();
  range.selectNodeContents(root);
  selection.removeAllRanges();
  selection.addRange(range);
}

// ---- editing ----

// A field's value is read and written through the browser's own property, past anything a page script
// defined on the element: frameworks shadow "value" to notice changes, and compare on the input event.
function valueProperty(el: HTMLInputElement | HTMLTextAreaElement): PropertyDescriptor | undefined {
  const win = viewOf(el);
  const proto = isTextArea(el) ? win.HTMLTextAreaElement.prototype : win.HTMLInputElement.prototype;
  return Object.getOwnPropertyDescriptor(proto, "value");
}

export function valueOf(el: HTMLInputElement | HTMLTextAreaElement): string {
  const getter = valueProperty(el)?.get;
  return getter ? (getter.call(el) as string) : el.value;
}

function nativeValueSetter(el: HTMLInputElement | HTMLTextAreaElement): (value: string) => void {
  const setter = valueProperty(el)?.set;
  return (value: string) => (setter ? setter.call(el, value) : (el.value = value));
}

function selectionOf(el: HTMLInputElement | HTMLTextAreaElement): [number, number] | null {
  try {
    const start = el.selectionStart;
    const end = el.selectionEnd;
    if (start === null || end === null) return null;
    return [start, end];
  } catch {
    return null;
  }
}

function setCaret(el: HTMLInputElement | HTMLTextAreaElement, at: number): void {
  try {
    el.setSelectionRange(at, at);
  } catch {
    // inputs such as email have no selection
  }
}

function fireInput(el: Element, inputTypeName: string, data: string | null): void {
  const win = viewOf(el);
  const Input = typeof win.InputEvent === "function" ? win.InputEvent : win.Event;
  el.dispatchEvent(new Input("input", { bubbles: true, composed: true, inputType: inputTypeName, data } as InputEventInit));
}

export function fireInputAndChange(el: Element): void {
  fireInput(el, "insertReplacementText", null);
  el.dispatchEvent(new (viewOf(el).Event)("change", { bubbles: true }));
}

export function fireChange(el: Element): void {
  el.dispatchEvent(new (viewOf(el).Event)("change", { bubbles: true }));
}

/** Inserts text at the caret of a field (replacing its selection), as typing does. */
export function insertText(target: Element, text: string): void {
  if (isTextInput(target) || isTextArea(target)) {
    const field = target as HTMLInputElement | HTMLTextAreaElement;
    const value = valueOf(field);
    const chosen = isTextArea(field) ? text : text.replace(/[\r\n]/g, "");
    const [start, end] = selectionOf(field) ?? [value.length, value.length];
    let next = value.slice(0, start) + chosen + value.slice(end);
    const max = field.maxLength;
    if (typeof max === "number" && max >= 0 && next.length > max) next = next.slice(0, max);
    nativeValueSetter(field)(next);
    setCaret(field, Math.min(start + chosen.length, next.length));
    fireInput(field, chosen === "\n" ? "insertLineBreak" : "insertText", chosen);
    return;
  }
  const root = editableRoot(target);
  if (!root) return;
  const doc = root.ownerDocument;
  let done = false;
  try {
    done = typeof doc.execCommand === "function" && doc.hasFocus() && doc.execCommand("insertText", false, text);
  } catch {
    done = false;
  }
  if (done) return;
  // Without the focus the browser edits nothing: the text goes where the caret is, as typing would put it;
  // a caret outside the element counts as one at the end of its text.
  const selection = doc.getSelection();
  let range = selection && selection.rangeCount > 0 ? selection.getRangeAt(0) : null;
  if (!range || !root.contains(range.startContainer) || !root.contains(range.endContainer)) range = caretAtEnd(root);
  range.deleteContents();
  const node = text === "\n" ? doc.createElement("br") : doc.createTextNode(text);
  range.insertNode(node);
  range.setStartAfter(node);
  range.collapse(true);
  selection?.removeAllRanges();
  selection?.addRange(range);
  fireInput(root, text === "\n" ? "insertLineBreak" : "insertText", text);
}

const VOID_ELEMENTS = new Set(["br", "img", "input", "hr", "wbr", "area", "col", "embed", "source", "track", "meta", "link"]);

/**
 * A collapsed range at the end of an editable element's text: inside its last paragraph (or other block),
 * after its last character, and before a line break that only keeps an empty line open.
 */
export function caretAtEnd(root: Element): Range {
  const doc = root.ownerDocument;
  let node: Node = root;
  for (;;) {
    let last = node.lastChild;
    while (last && ((last.nodeType === 3 && (last.nodeValue ?? "").trim() === "") || (isElement(last) && tagOf(last) === "br")))
      last = last.previousSibling;
    if (!last) break;
    if (last.nodeType === 3) {
      const range = doc.createRange();
      range.setStart(last, (last.nodeValue ?? "").length);
      range.collapse(true);
      return range;
    }
    if (!isElement(last) || VOID_ELEMENTS.has(tagOf(last))) {
      const range = doc.createRange();
      range.setStartAfter(last);
      range.collapse(true);
      return range;
    }
    node = last;
  }
  // No text at all: at the start of the innermost element, before a placeholder line break.
  const range = doc.createRange();
  range.setStart(node, 0);
  range.collapse(true);
  return range;
}

/** Puts the caret of an editable element at the end of its text. */
export function placeCaretAtEnd(root: Element): void {
  const selection = root.ownerDocument.getSelection();
  if (!selection) return;
  selection.removeAllRanges();
  selection.addRange(caretAtEnd(root));
}

function deleteText(target: Element, backward: boolean): void {
  if (!(isTextInput(target) || isTextArea(target))) {
    const doc = target.ownerDocument;
    try {
      if (typeof doc.execCommand === "function") doc.execCommand(backward ? "delete" : "forwardDelete");
    } catch {
      // nothing to delete with
    }
    return;
  }
  const field = target as HTMLInputElement | HTMLTextAreaElement;
  const value = valueOf(field);
  let [start, end] = selectionOf(field) ?? [value.length, value.length];
  if (start === end) {
    if (backward && start > 0) start -= 1;
    else if (!backward && end < value.length) end += 1;
    else return;
  }
  nativeValueSetter(field)(value.slice(0, start) + value.slice(end));
  setCaret(field, start);
  fireInput(field, backward ? "deleteContentBackward" : "deleteContentForward", null);
}

/** Empties a field and tells its scripts. */
export function clearField(target: Element): void {
  if (isTextInput(target) || isTextArea(target)) {
    const field = target as HTMLInputElement | HTMLTextAreaElement;
    if (valueOf(field) === "") return;
    nativeValueSetter(field)("");
    fireInput(field, "deleteContentBackward", null);
    fireChange(field);
    return;
  }
  const root = editableRoot(target);
  if (!root) throw new ActionError("the element is not a field that can be cleared");
  root.textContent = "";
  fireInput(root, "deleteContentBackward", null);
}

/** Types text into a field one character at a time, with key events for each. */
export function typeText(target: Element, text: string): void {
  const doc = target.ownerDocument;
  const chars = Array.from(text.replace(/\r\n?/g, "\n"));
  // Long texts arrive in one insertion; key events for each of thousands of characters help no page.
  if (chars.length > 200) {
    insertText(target, text);
    return;
  }
  for (const ch of chars) {
    const el = keyTarget(doc);
    const field = isTextField(el) ? el : target;
    if (ch === "\n") {
      if (isTextArea(field) || editableRoot(field)) {
        const combo = { ...NAMED_KEYS["enter"], ctrlKey: false, shiftKey: false, altKey: false, metaKey: false };
        if (keyboardEvent(field, "keydown", combo) && keyboardEvent(field, "keypress", combo, 13)) insertText(field, "\n");
        keyboardEvent(field, "keyup", combo);
      }
      continue;
    }
    const combo: KeyCombo = {
      ...charKey(ch, ch !== ch.toLowerCase()),
      ctrlKey: false,
      shiftKey: ch !== ch.toLowerCase(),
      altKey: false,
      metaKey: false,
    };
    if (keyboardEvent(field, "keydown", combo) && keyboardEvent(field, "keypress", combo, ch.codePointAt(0)!))
      insertText(field, ch);
    keyboardEvent(field, "keyup", combo);
  }
}

export function focusElement(el: Element): void {
  scrollIntoView(el);
  (el as HTMLElement).focus?.({ preventScroll: true });
}
