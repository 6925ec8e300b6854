// The part of the extension that lives in each page (the extension's own isolated world): it keeps the
// refs of the page's document and carries out the actions that read or change the page.
import { ActionError, messageOf } from "../shared/errors";
import { optionalBool, optionalInt, optionalText, requireBool, requireText, type Params } from "../shared/params";
import {
  deepQuery,
  editableRoot,
  frameDocument,
  inputType,
  isInput,
  isSelect,
  isTextArea,
  tagOf,
  viewOf,
  type PageWindow,
} from "./dom";
import {
  clearField,
  click,
  drag,
  fireInputAndChange,
  focusElement,
  hover,
  isFocusable,
  isTextField,
  parseKeys,
  placeCaretAtEnd,
  pressCombo,
  scrollIntoView,
  typeText,
} from "./input";
import { chunkOf, findMatches, HTML_MAX, imagesOf, linksOf, textOf } from "./reading";
import { RefRegistry } from "./refs";
import { pageLine } from "../shared/text";
import { checkedState, fieldValue, formatSnapshot, GROUP_SEPARATOR, optionDisabled, optionLabel, optionText } from "./snapshot";
import { walkPage } from "./walker";

export interface PageReply {
  ok: boolean;
  data?: unknown;
  error?: string;
  /** The number the next ref of this document gets, so refs never repeat in the tab. */
  next_ref: number;
}

type Action = (params: Params) => unknown | Promise<unknown>;

export const SNAPSHOT_DEFAULT_MAX = 4000;
const WAIT_SELECTOR_DEFAULT_MS = 10_000;
const WAIT_MAX_MS = 20_000;

export class PageAgent {
  private refs: RefRegistry | null = null;
  private readonly actions: Record<string, Action>;

  constructor(private readonly doc: Document) {
    this.actions = {
      snapshot: (p) => this.snapshot(p),
      page_info: () => this.pageInfo(),
      click: (p) => this.expectingNavigation(() => this.click(p)),
      hover: (p) => {
        hover(this.element(p, "hover"));
        return {};
      },
      type: (p) => this.expectingNavigation(() => this.type(p)),
      clear: (p) => this.clear(p),
      focus: (p) => {
        focusElement(this.element(p, "focus"));
        return {};
      },
      press_key: (p) => this.expectingNavigation(() => this.pressKey(p)),
      select_option: (p) => this.expectingNavigation(() => this.selectOption(p)),
      set_checked: (p) => this.expectingNavigation(() => this.setChecked(p)),
      scroll: (p) => this.scroll(p),
      scroll_to: (p) => {
        scrollIntoView(this.element(p, "scroll_to"));
        return { scroll: this.pageScroll() };
      },
      drag: (p) => {
        const from = this.element(p, "drag", "from");
        const to = this.element(p, "drag", "to");
        drag(from, to);
        return {};
      },
      get_text: (p) => this.getText(p),
      get_html: (p) => this.getHtml(p),
      get_links: () => linksOf(walkPage(this.doc).items, this.registry()),
      get_images: () => imagesOf(walkPage(this.doc).items, this.registry()),
      find: (p) => findMatches(walkPage(this.doc).items, this.registry(), requireText(p, "query", "find")),
      history: (p) => this.history(p),
      wait_for: (p) => this.waitFor(p),
      network_idle: (p) => this.networkIdle(p),
      mark_upload: (p) => this.markUpload(p),
      upload_result: (p) => this.uploadResult(p),
    };
  }

  /** Runs one action; never throws. */
  async run(action: string, params: unknown, refBase: number): Promise<PageReply> {
    if (!this.refs) this.refs = new RefRegistry(refBase);
    try {
      const handler = Object.prototype.hasOwnProperty.call(this.actions, action) ? this.actions[action] : undefined;
      if (!handler) throw new ActionError(`unknown page action "${action}"`);
      const p = params && typeof params === "object" && !Array.isArray(params) ? (params as Params) : {};
      const data = await handler(p);
      return { ok: true, data, next_ref: this.registry().nextNumber };
    } catch (error) {
      return { ok: false, error: messageOf(error), next_ref: this.registry().nextNumber };
    }
  }

  private registry(): RefRegistry {
    if (!this.refs) this.refs = new RefRegistry(1);
    return this.refs;
  }

  private element(params: Params, action: string, name = "ref"): Element {
    if (params[name] === undefined || params[name] === null) throw new ActionError(`${action} needs "${name}"`);
    return this.registry().lookup(params[name], name);
  }

  /**
   * Runs an action and adds `expects_navigation: true` to its data when it followed a link in this tab or
   * submitted a form, so the extension waits for that navigation to begin rather than only a moment; and
   * `expects_frame_navigation: true` when that link or form is in a frame of the page and loads there.
   */
  private expectingNavigation(action: () => object): object {
    let expects = false;
    let inFrame = false;
    // Listeners on a window run after the page's own: a link or form they cancelled does not count.
    const listen = (win: Window, doc: Document, frame: boolean): (() => void) => {
      const loadsHere = (target: string): boolean => !(target === "_top" || (target === "_parent" && win.parent === win.top));
      const onClick = (event: Event): void => {
        if (event.defaultPrevented) return;
        const target = event.target as Element | null;
        const link = typeof target?.closest === "function" ? (target.closest("a[href], area[href]") as HTMLAnchorElement | null) : null;
        if (!link || !followsInPlace(link, doc)) return;
        expects = true;
        if (frame && loadsHere((link.getAttribute("target") || "").trim().toLowerCase())) inFrame = true;
      };
      const onSubmit = (event: Event): void => {
        if (event.defaultPrevented) return;
        expects = true;
        const form = event.target as HTMLFormElement | null;
        if (frame && loadsHere((form?.getAttribute?.("target") || "").trim().toLowerCase())) inFrame = true;
      };
      win.addEventListener("click", onClick);
      win.addEventListener("submit", onSubmit);
      return () => {
        win.removeEventListener("click", onClick);
        win.removeEventListener("submit", onSubmit);
      };
    };
    const stops = [listen(viewOf(this.doc), this.doc, false)];
    for (const frame of frameDocuments(this.doc)) if (frame.defaultView) stops.push(listen(frame.defaultView, frame, true));
    try {
      const data = action();
      if (!expects) return data;
      return inFrame ? { ...data, expects_navigation: true, expects_frame_navigation: true } : { ...data, expects_navigation: true };
    } finally {
      for (const stop of stops) stop();
    }
  }

  private pageScroll(): { x: number; y: number; maxY: number } {
    const win = this.doc.defaultView;
    const root = this.doc.scrollingElement ?? this.doc.documentElement;
    const height = win?.innerHeight ?? 0;
    return {
      x: Math.round(win?.scrollX ?? 0),
      y: Math.round(win?.scrollY ?? 0),
      maxY: Math.max(0, Math.round((root?.scrollHeight ?? 0) - height)),
    };
  }

  private pageInfo(): object {
    return { url: this.doc.location?.href ?? "", title: pageLine(this.doc.title), scroll: this.pageScroll() };
  }

  private snapshot(params: Params): object {
    const max = optionalInt(params, "max_elements", 1) ?? SNAPSHOT_DEFAULT_MAX;
    const walk = walkPage(this.doc, max);
    const snapshot = formatSnapshot(walk.items, walk.complete, this.registry(), this.doc);
    return {
      ...this.pageInfo(),
      snapshot: snapshot.text,
      elements: snapshot.elements,
      complete: snapshot.complete,
      refs: snapshot.refs,
    };
  }

  private click(params: Params): object {
    const el = this.element(params, "click");
    const buttonName = optionalText(params, "button") ?? "left";
    if (buttonName !== "left" && buttonName !== "right" && buttonName !== "middle")
      throw new ActionError('"button" must be "left", "right" or "middle"');
    const count = optionalInt(params, "click_count", 1) ?? 1;
    if (count > 3) throw new ActionError('"click_count" must be 1, 2 or 3');
    return click(el, buttonName, count);
  }

  /** The field to type into: the element itself, the control of a label, or the one field inside it. */
  private field(el: Element, action: string): Element {
    if (isTextField(el)) return el;
    const control = tagOf(el) === "label" ? (el as HTMLLabelElement).control : null;
    if (control && isTextField(control)) return control;
    const inner = Array.from(el.querySelectorAll("input, textarea, [contenteditable]")).filter(isTextField);
    if (inner.length === 1) return inner[0];
    const what = isInput(el) ? `an input of type ${inputType(el)}` : `a ${tagOf(el)} element`;
    throw new ActionError(`cannot ${action} ${what}: pick a text field, text area or editable element`);
  }

  private type(params: Params): object {
    const el = this.field(this.element(params, "type"), "type into");
    if (params.text === undefined || params.text === null) throw new ActionError('type needs "text"');
    if (typeof params.text !== "string") throw new ActionError('"text" must be a text');
    const text = params.text;
    if ((el as HTMLInputElement).disabled) throw new ActionError("the field is disabled");
    if ((isInput(el) || isTextArea(el)) && el.readOnly) throw new ActionError("the field is read-only");
    focusElement(el);
    if (optionalBool(params, "clear") === true) clearField(el);
    else moveCaretToEnd(el);
    typeText(el, text);
    if (isInput(el) || isTextArea(el)) fireChangeOnce(el);
    const value = fieldValue(editableRoot(el) ?? el);
    if (optionalBool(params, "submit") === true) pressCombo(this.doc, parseKeys("Enter")[0]);
    return { value };
  }

  private clear(params: Params): object {
    const el = this.field(this.element(params, "clear"), "clear");
    focusElement(el);
    clearField(el);
    return { value: fieldValue(editableRoot(el) ?? el) };
  }

  private pressKey(params: Params): object {
    const combos = parseKeys(requireText(params, "keys", "press_key"));
    let on: Element | undefined;
    if (params.ref !== undefined && params.ref !== null) {
      const el = this.element(params, "press_key");
      focusElement(el);
      // Keys for an element that takes no focus go to it all the same.
      if (!isFocusable(el)) on = el;
    }
    for (const combo of combos) pressCombo(this.doc, combo, on);
    return {};
  }

  private selectOption(params: Params): object {
    const el = this.element(params, "select_option");
    if (!isSelect(el))
      throw new ActionError(
        "the element is not a select element: click it to open its list, then click the option",
      );
    if (el.disabled) throw new ActionError("the element is disabled");
    const label = optionalText(params, "label");
    const value = optionalText(params, "value");
    const index = optionalInt(params, "index", 0);
    const options = Array.from(el.options);
    let option: HTMLOptionElement | undefined;
    if (label !== undefined) {
      option = optionByLabel(options, label.trim());
    } else if (value !== undefined) {
      option = options.find((o) => o.value === value);
    } else if (index !== undefined) {
      option = options[index];
    } else {
      throw new ActionError('select_option needs one of "label", "value" or "index"');
    }
    if (!option) {
      const shown = options.slice(0, 20).map((o) => `"${optionText(o)}"`).join(", ");
      const wanted = label !== undefined ? `labelled "${label}"` : value !== undefined ? `with value "${value}"` : `at index ${index}`;
      throw new ActionError(`no option ${wanted}; the options are ${shown || "none"}`);
    }
    if (optionDisabled(option))
      throw new ActionError(
        option.disabled ? `the option "${optionText(option)}" is disabled` : `the option "${optionText(option)}" is in a disabled group`,
      );
    focusElement(el);
    if (el.multiple) {
      option.selected = true;
    } else {
      el.selectedIndex = options.indexOf(option);
    }
    fireInputAndChange(el);
    const grouped = optionText(option) !== optionLabel(option);
    return {
      value: option.value,
      label: optionLabel(option),
      index: options.indexOf(option),
      ...(grouped ? { group: optionText(option).slice(0, -optionLabel(option).length - GROUP_SEPARATOR.length) } : {}),
    };
  }

  private setChecked(params: Params): object {
    const el = this.element(params, "set_checked");
    const checked = requireBool(params, "checked", "set_checked");
    const target = tagOf(el) === "label" && (el as HTMLLabelElement).control ? (el as HTMLLabelElement).control! : el;
    const isBox = isInput(target) && (inputType(target) === "checkbox" || inputType(target) === "radio");
    const role = (target.getAttribute("role") || "").toLowerCase();
    if (!isBox && !["checkbox", "switch", "radio", "menuitemcheckbox", "menuitemradio"].includes(role))
      throw new ActionError("the element is not a checkbox, switch or radio button");
    if ((target as HTMLInputElement).disabled) throw new ActionError("the element is disabled");
    const radio = (isInput(target) && inputType(target) === "radio") || role === "radio" || role === "menuitemradio";
    if (radio && !checked && checkedState(target) === "true")
      throw new ActionError("a radio button cannot be unticked: tick another option of its group instead");
    if ((checkedState(target) === "true") !== checked) click(target);
    if (isBox && (target as HTMLInputElement).checked !== checked) {
      // A script cancelled the click; set the state the way a form reset would and tell the page.
      (target as HTMLInputElement).checked = checked;
      fireInputAndChange(target);
    }
    return { checked: checkedState(target) === "true" };
  }

  private scroll(params: Params): object {
    const direction = (optionalText(params, "direction") ?? "down").toLowerCase();
    const win = viewOf(this.doc);
    const amount = optionalInt(params, "amount", 1) ?? Math.round(win.innerHeight * 0.8) ?? 600;
    const delta: Record<string, [number, number]> = {
      down: [0, amount], up: [0, -amount], right: [amount, 0], left: [-amount, 0],
    };
    const step = delta[direction];
    if (!step) throw new ActionError('"direction" must be "up", "down", "left" or "right"');
    if (params.ref !== undefined && params.ref !== null) {
      const container = scrollableAncestor(this.element(params, "scroll"));
      if (container) {
        container.scrollBy({ left: step[0], top: step[1], behavior: "instant" });
        return {
          scroll: {
            x: Math.round(container.scrollLeft),
            y: Math.round(container.scrollTop),
            maxY: Math.max(0, container.scrollHeight - container.clientHeight),
          },
        };
      }
    }
    if (typeof win.scrollBy === "function") win.scrollBy({ left: step[0], top: step[1], behavior: "instant" });
    return { scroll: this.pageScroll() };
  }

  private getText(params: Params): object {
    const offset = optionalInt(params, "offset", 0) ?? 0;
    const root =
      params.ref !== undefined && params.ref !== null
        ? this.element(params, "get_text")
        : (this.doc.body ?? this.doc.documentElement);
    const text = textOf(root, () => walkPage(this.doc, Infinity, root).items);
    return { ...chunkOf(text, offset), url: this.doc.location?.href ?? "", title: pageLine(this.doc.title) };
  }

  private getHtml(params: Params): object {
    const el = params.ref !== undefined && params.ref !== null ? this.element(params, "get_html") : this.doc.documentElement;
    const html = el.outerHTML;
    const chars = Array.from(html);
    return { html: chars.length > HTML_MAX ? chars.slice(0, HTML_MAX).join("") : html, total_length: chars.length };
  }

  /**
   * One step back or forward in the tab's history, as the page's own history.back() would go: the
   * browser's back button skips pages that were left without a user's gesture, which every page the
   * extension leaves is. `moved` is false when the page cannot tell that such a page exists (the
   * entries of other sites are hidden from it).
   */
  private history(params: Params): object {
    const step = optionalInt(params, "step", -1);
    if (step !== -1 && step !== 1) throw new ActionError('"step" must be -1 or 1');
    const win = viewOf(this.doc) as PageWindow & { navigation?: { canGoBack: boolean; canGoForward: boolean } };
    const can = win.navigation ? (step < 0 ? win.navigation.canGoBack : win.navigation.canGoForward) : false;
    if (!can) return { moved: false };
    win.history.go(step);
    return { moved: true };
  }

  private async waitFor(params: Params): Promise<object> {
    const selector = requireText(params, "selector", "wait");
    const timeout = Math.min(optionalInt(params, "timeout_ms", 0) ?? WAIT_SELECTOR_DEFAULT_MS, WAIT_MAX_MS);
    try {
      this.doc.querySelector(selector);
    } catch {
      throw new ActionError(`"${selector}" is not a valid CSS selector`);
    }
    const started = Date.now();
    for (;;) {
      if (deepQuery(this.doc, selector)) return { found: true, waited_ms: Date.now() - started };
      if (Date.now() - started >= timeout)
        throw new ActionError(`no element matched "${selector}" within ${Math.round(timeout / 1000)} s`);
      await sleep(100);
    }
  }

  /** Waits until the page has loaded no new resource for half a second (at most `timeout_ms`). */
  private async networkIdle(params: Params): Promise<object> {
    const timeout = optionalInt(params, "timeout_ms", 0) ?? 5000;
    const perf = this.doc.defaultView?.performance;
    const count = (): number => perf?.getEntriesByType?.("resource").length ?? 0;
    const started = Date.now();
    let last = count();
    let quietSince = Date.now();
    while (Date.now() - started < timeout) {
      await sleep(100);
      const now = count();
      if (now !== last) {
        last = now;
        quietSince = Date.now();
      } else if (Date.now() - quietSince >= 500) {
        return { idle: true };
      }
    }
    return { idle: false };
  }

  /** Marks the file input of a ref so the browser's file chooser can be given a file for it. */
  private markUpload(params: Params): object {
    const el = this.element(params, "upload_file");
    const marker = uploadMarker(params);
    const input = fileInputOf(el);
    if (!input) throw new ActionError("the element is not a file input (nor a label or button holding one)");
    if (input.disabled) throw new ActionError("the file input is disabled");
    input.setAttribute("data-kivo-upload", marker);
    return { multiple: input.multiple };
  }

  /**
   * The files the input holds after the upload. A path that names no readable file (a missing file, a
   * folder) still gives the input an empty file: that is undone and reported.
   */
  private async uploadResult(params: Params): Promise<object> {
    const marker = uploadMarker(params);
    const input = deepQuery(this.doc, `[data-kivo-upload="${marker}"]`) as HTMLInputElement | null;
    if (!input) throw new ActionError("the file input left the page during the upload");
    input.removeAttribute("data-kivo-upload");
    const files = Array.from(input.files ?? []);
    for (const file of files) {
      try {
        // An empty slice is never read; an empty file is, which fails when the path named no file.
        await (file.size > 0 ? file.slice(0, 1) : file).arrayBuffer();
      } catch {
        input.value = "";
        fireInputAndChange(input);
        throw new ActionError(`cannot read the file ${file.name}: there is no such file, or it is a folder`);
      }
    }
    return { files: files.map((file) => ({ name: file.name, size: file.size })) };
  }
}

/**
 * The option a label names: its own label, or its group's label and its own ("Europe › Paris"), exactly,
 * then in any case, then as a part. A label that options of several groups share is ambiguous and names none.
 */
function optionByLabel(options: HTMLOptionElement[], wanted: string): HTMLOptionElement | undefined {
  const lower = wanted.toLowerCase();
  const tests: ((o: HTMLOptionElement) => boolean)[] = [
    (o) => optionText(o) === wanted,
    (o) => optionLabel(o) === wanted,
    (o) => optionText(o).toLowerCase() === lower,
    (o) => optionLabel(o).toLowerCase() === lower,
    (o) => optionText(o).toLowerCase().includes(lower),
  ];
  for (const test of tests) {
    const found = options.filter(test);
    if (found.length === 0) continue;
    const groups = new Set(found.map((o) => optionText(o)));
    const labels = new Set(found.map((o) => optionLabel(o)));
    if (groups.size > 1 && labels.size === 1)
      throw new ActionError(
        `several options match "${wanted}": name one with its group, as ${Array.from(groups)
          .slice(0, 5)
          .map((text) => `"${text}"`)
          .join(" or ")}`,
      );
    return found[0];
  }
  return undefined;
}

/** The documents of the page's same-origin frames, also those in shadow trees and in frames of frames. */
function frameDocuments(doc: Document): Document[] {
  const found: Document[] = [];
  const visit = (root: Document | ShadowRoot): void => {
    for (const el of Array.from(root.querySelectorAll("*"))) {
      const shadow = (el as HTMLElement).shadowRoot;
      if (shadow) visit(shadow);
      const tag = tagOf(el);
      if (tag !== "iframe" && tag !== "frame") continue;
      const inner = frameDocument(el as HTMLIFrameElement);
      if (inner) {
        found.push(inner);
        visit(inner);
      }
    }
  };
  visit(doc);
  return found;
}

/** A link that loads another document in this tab (not a new tab, a download, a script or a fragment). */
function followsInPlace(link: HTMLAnchorElement, doc: Document): boolean {
  const raw = link.getAttribute("href") ?? "";
  if (/^\s*javascript:/i.test(raw) || link.hasAttribute("download")) return false;
  const target = (link.getAttribute("target") || "").trim().toLowerCase();
  if (target !== "" && target !== "_self" && target !== "_top" && target !== "_parent") return false;
  try {
    const to = new URL(link.href);
    const here = new URL(doc.location.href);
    return !(to.hash !== "" && to.origin === here.origin && to.pathname === here.pathname && to.search === here.search);
  } catch {
    return false;
  }
}

function uploadMarker(params: Params): string {
  const marker = requireText(params, "marker", "upload_file");
  if (!/^[A-Za-z0-9-]+$/.test(marker)) throw new ActionError("the upload marker must be letters, digits and dashes");
  return marker;
}

function sleep(ms: number): Promise<void> {
  return new Promise((resolve) => setTimeout(resolve, ms));
}

/** Typed text goes after what a field holds: in an editable element, after the last character of its text. */
function moveCaretToEnd(el: Element): void {
  if (isInput(el) || isTextArea(el)) {
    try {
      el.setSelectionRange(el.value.length, el.value.length);
    } catch {
      // inputs such as email have no selection: insertion appends there anyway
    }
    return;
  }
  const root = editableRoot(el);
  if (root) placeCaretAtEnd(root);
}

function fireChangeOnce(el: Element): void {
  el.dispatchEvent(new (viewOf(el).Event)("change", { bubbles: true }));
}

function fileInputOf(el: Element): HTMLInputElement | null {
  const isFile = (e: Element | null | undefined): e is HTMLInputElement => !!e && isInput(e) && inputType(e) === "file";
  if (isFile(el)) return el;
  if (tagOf(el) === "label" && isFile((el as HTMLLabelElement).control)) return (el as HTMLLabelElement).control as HTMLInputElement;
  const inside = Array.from(el.querySelectorAll("input")).filter(isFile);
  if (inside.length === 1) return inside[0];
  const forId = el.getAttribute("for");
  if (forId) {
    const target = el.ownerDocument.getElementById(forId);
    if (isFile(target)) return target;
  }
  return null;
}

function scrollableAncestor(el: Element): Element | null {
  for (let e: Element | null = el; e && tagOf(e) !== "body" && tagOf(e) !== "html"; e = e.parentElement) {
    const style = viewOf(e).getComputedStyle(e);
    const scrolls = /(auto|scroll|overlay)/.test(`${style.overflow} ${style.overflowY} ${style.overflowX}`);
    if (scrolls && (e.scrollHeight > e.clientHeight || e.scrollWidth > e.clientWidth)) return e;
  }
  return null;
}
