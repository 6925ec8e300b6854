import { describe, expect, it, vi } from "vitest";
import { fixture } from "../testing/page_fixture";

/** Records the types of the events an element receives, in order. */
function record(el: EventTarget, types: string[]): string[] {
  const seen: string[] = [];
  for (const type of types) el.addEventListener(type, (e) => seen.push((e as KeyboardEvent).key ? `${type}:${(e as KeyboardEvent).key}` : type));
  return seen;
}

describe("typing", () => {
  it("types into inputs, text areas and editable elements, with key and input events", async () => {
    const f = fixture('<input id="q" value="old"><textarea id="t" aria-label="Notes"></textarea><div id="e" contenteditable="true" aria-label="Body"></div>');
    const input = f.$<HTMLInputElement>("#q");
    const events = record(input, ["keydown", "keypress", "input", "keyup", "change"]);
    const field = await f.ref('textbox "" value="old"');
    expect(await f.ok("type", { ref: field, text: "ab" })).toEqual({ value: "oldab" });
    expect(events).toEqual(["keydown:a", "keypress:a", "input", "keyup:a", "keydown:b", "keypress:b", "input", "keyup:b", "change"]);
    await f.ok("type", { ref: field, text: "new", clear: true });
    expect(input.value).toBe("new");
    await f.ok("type", { ref: await f.ref('textbox "Notes"'), text: "one\ntwo" });
    expect(f.$<HTMLTextAreaElement>("#t").value).toBe("one\ntwo");
    await f.ok("type", { ref: await f.ref('textbox "Body"'), text: "Hi" });
    expect(f.$("#e").textContent).toBe("Hi");
  });

  // jsdom edits nothing through execCommand, as a browser whose window lacks the focus: the text goes in
  // at the caret, which typing puts after the element's last character.
  const editables: [string, string, string][] = [
    ["after a paragraph's text, not after the paragraph", "<p>Dear Ada,</p>", "<p>Dear Ada, thanks</p>"],
    ["before a placeholder line break", "<p>Dear Ada,<br></p>", "<p>Dear Ada, thanks<br></p>"],
    ["into the last of several blocks", "<p>One</p>\n<div><b>Two</b></div>\n", "<p>One</p>\n<div><b>Two thanks</b></div>\n"],
    ["into an empty paragraph", "<p><br></p>", "<p> thanks<br></p>"],
  ];
  it.each(editables)("types into an editable element %s", async (_what, html, expected) => {
    const f = fixture(`<div id="e" contenteditable="true" aria-label="Letter">${html}</div><input id="other">`);
    // A caret left elsewhere on the page (the start of the element, another field) does not matter.
    f.$("#other").focus();
    await f.ok("type", { ref: await f.ref('textbox "Letter"'), text: " thanks" });
    expect(f.$("#e").innerHTML).toBe(expected);
    await f.ok("type", { ref: await f.ref('textbox "Letter"'), text: "!" });
    expect(f.$("#e").textContent).toContain("thanks!");
  });

  it("respects a page that cancels a key, and the field's maximum length", async () => {
    const f = fixture('<input aria-label="Digits" maxlength="4">');
    const input = f.$<HTMLInputElement>("input");
    input.addEventListener("keydown", (e) => {
      if (!/^\d$/.test(e.key)) e.preventDefault();
    });
    expect(await f.ok("type", { ref: await f.ref('textbox "Digits"'), text: "1a2b345" })).toEqual({ value: "1234" });
  });

  it("reaches a framework's value tracking: the input event carries the new value", async () => {
    const f = fixture('<input aria-label="Name">');
    const input = f.$<HTMLInputElement>("input");
    // What frameworks do: shadow the value property on the element and read the native value on input.
    let tracked = "";
    Object.defineProperty(input, "value", {
      configurable: true,
      get: () => tracked,
      set: (v: string) => (tracked = v),
    });
    const seen: string[] = [];
    input.addEventListener("input", () => seen.push(Object.getOwnPropertyDescriptor(f.win.HTMLInputElement.prototype, "value")!.get!.call(input)));
    await f.ok("type", { ref: await f.ref('textbox "Name"'), text: "Al" });
    expect(seen).toEqual(["A", "Al"]);
    expect(tracked).toBe("");
  });

  it("types into the field of a label, and submits with Enter", async () => {
    const f = fixture('<form action="/s"><label id="l">Email <input name="e"></label><button>Go</button></form>');
    let submitted = false;
    f.$("form").addEventListener("submit", (e) => {
      e.preventDefault();
      submitted = true;
    });
    const label = f.$("#l");
    // Refs can name the label itself (find gives text matches the element around the text).
    const { matches } = await f.ok<{ matches: { ref: string; role: string }[] }>("find", { query: "Email" });
    expect(matches.map((m) => m.role)).toEqual(["textbox"]);
    await f.ok("type", { ref: matches[0].ref, text: "a@b.c", submit: true });
    expect(f.$<HTMLInputElement>("input").value).toBe("a@b.c");
    expect(submitted).toBe(true);
    expect(label).toBeTruthy();
  });

  const refused: [string, string, Record<string, unknown>, string][] = [
    ["a button", "<button>Go</button>", {}, "cannot type into a button element: pick a text field, text area or editable element"],
    ["a checkbox", '<input type="checkbox" aria-label="X">', {}, "cannot type into an input of type checkbox: pick a text field, text area or editable element"],
    ["a disabled field", '<input aria-label="X" disabled>', {}, "the field is disabled"],
    ["a read-only field", '<input aria-label="X" readonly>', {}, "the field is read-only"],
    ["no text", '<input aria-label="X">', { text: undefined }, 'type needs "text"'],
    ["text that is not a text", '<input aria-label="X">', { text: 5 }, '"text" must be a text'],
  ];
  it.each(refused)("refuses %s with a plain error", async (_what, body, extra, message) => {
    const f = fixture(body);
    const ref = (await f.snapshot()).match(/\[(e\d+)\]/)![1];
    expect(await f.error("type", { ref, text: "x", ...extra })).toBe(message);
  });

  it("clears a field and tells its scripts", async () => {
    const f = fixture('<input aria-label="X" value="abc">');
    const events = record(f.$("input"), ["input", "change"]);
    expect(await f.ok("clear", { ref: await f.ref('textbox "X"') })).toEqual({ value: "" });
    expect(events).toEqual(["input", "change"]);
  });
});

describe("choosing", () => {
  const SELECT = '<select aria-label="Size"><option value="s">Small</option><option value="m">Medium</option><option value="l" disabled>Large</option></select>';

  const picks: [string, Record<string, unknown>, string][] = [
    ["label", { label: "Medium" }, "m"],
    ["label in other case", { label: "medium" }, "m"],
    ["part of a label", { label: "Sma" }, "s"],
    ["value", { value: "m" }, "m"],
    ["index", { index: 1 }, "m"],
  ];
  it.each(picks)("select_option picks by %s and fires input and change", async (_what, params, value) => {
    const f = fixture(SELECT);
    const select = f.$<HTMLSelectElement>("select");
    select.value = value === "s" ? "m" : "s";
    const events = record(select, ["input", "change"]);
    const data = await f.ok("select_option", { ref: await f.ref('combobox "Size"'), ...params });
    expect(select.value).toBe(value);
    expect(data.value).toBe(value);
    expect(events).toEqual(["input", "change"]);
  });

  const wrong: [string, Record<string, unknown>, string][] = [
    ["no choice", {}, 'select_option needs one of "label", "value" or "index"'],
    ["an unknown label", { label: "Huge" }, 'no option labelled "Huge"; the options are "Small", "Medium", "Large"'],
    ["an unknown value", { value: "xl" }, 'no option with value "xl"; the options are "Small", "Medium", "Large"'],
    ["an index past the end", { index: 9 }, 'no option at index 9; the options are "Small", "Medium", "Large"'],
    ["a disabled option", { label: "Large" }, 'the option "Large" is disabled'],
  ];
  it.each(wrong)("select_option refuses %s", async (_what, params, message) => {
    const f = fixture(SELECT);
    expect(await f.error("select_option", { ref: await f.ref('combobox "Size"'), ...params })).toBe(message);
  });

  const GROUPS = `<select aria-label="City"><option value="x">Choose</option>
    <optgroup label="Europe"><option value="paris-fr">Paris</option><option value="rome">Rome</option></optgroup>
    <optgroup label="America"><option value="paris-tx">Paris</option></optgroup>
    <optgroup label="Asia" disabled><option value="tokyo">Tokyo</option></optgroup></select>`;
  const grouped: [string, Record<string, unknown>, string | { error: string }][] = [
    ["a group and a label", { label: "America › Paris" }, "paris-tx"],
    ["a group and a label in other case", { label: "europe › paris" }, "paris-fr"],
    ["a label only one group has", { label: "Rome" }, "rome"],
    ["a label two groups share", { label: "Paris" }, { error: 'several options match "Paris": name one with its group, as "Europe › Paris" or "America › Paris"' }],
    ["an option of a disabled group", { label: "Tokyo" }, { error: 'the option "Asia › Tokyo" is in a disabled group' }],
    ["an option of a disabled group by value", { value: "tokyo" }, { error: 'the option "Asia › Tokyo" is in a disabled group' }],
    ["an option of a disabled group by index", { index: 4 }, { error: 'the option "Asia › Tokyo" is in a disabled group' }],
  ];
  it.each(grouped)("select_option in option groups: %s", async (_what, params, expected) => {
    const f = fixture(GROUPS);
    const select = f.$<HTMLSelectElement>("select");
    const ref = await f.ref('combobox "City"');
    if (typeof expected === "string") {
      const data = await f.ok("select_option", { ref, ...params });
      expect(select.value).toBe(expected);
      expect(data.value).toBe(expected);
      expect(data.group).toBeDefined();
    } else {
      expect(await f.error("select_option", { ref, ...params })).toBe(expected.error);
      expect(select.value).toBe("x");
    }
  });

  it("select_option on something that is not a select says what to do instead", async () => {
    const f = fixture('<div role="combobox" tabindex="0" aria-label="Fancy">x</div>');
    expect(await f.error("select_option", { ref: await f.ref('combobox "Fancy"'), label: "x" })).toMatch(/not a select element: click it/);
  });

  it("set_checked ticks, unticks and picks, and refuses to untick a radio button", async () => {
    const f = fixture(`
      <label><input id="c" type="checkbox"> News</label>
      <input id="r1" type="radio" name="p" aria-label="A" checked><input id="r2" type="radio" name="p" aria-label="B">
      <div id="s" role="switch" aria-checked="false" tabindex="0" aria-label="Dark"></div>`);
    const sw = f.$("#s");
    sw.addEventListener("click", () => sw.setAttribute("aria-checked", String(sw.getAttribute("aria-checked") !== "true")));
    const box = await f.ref('checkbox "News"');
    expect(await f.ok("set_checked", { ref: box, checked: true })).toEqual({ checked: true });
    expect(await f.ok("set_checked", { ref: box, checked: true })).toEqual({ checked: true });
    expect(await f.ok("set_checked", { ref: box, checked: false })).toEqual({ checked: false });
    await f.ok("set_checked", { ref: await f.ref('radio "B"'), checked: true });
    expect([f.$<HTMLInputElement>("#r1").checked, f.$<HTMLInputElement>("#r2").checked]).toEqual([false, true]);
    expect(await f.error("set_checked", { ref: await f.ref('radio "B"'), checked: false })).toMatch(/cannot be unticked/);
    expect(await f.ok("set_checked", { ref: await f.ref('switch "Dark"'), checked: true })).toEqual({ checked: true });
    expect(await f.error("set_checked", { ref: box })).toBe('set_checked needs "checked" (true or false)');
  });

  it("set_checked sets the state even when a script cancels the click", async () => {
    const f = fixture('<input type="checkbox" aria-label="Stubborn">');
    f.$("input").addEventListener("click", (e) => e.preventDefault());
    const events = record(f.$("input"), ["change"]);
    expect(await f.ok("set_checked", { ref: await f.ref('checkbox "Stubborn"'), checked: true })).toEqual({ checked: true });
    expect(events).toEqual(["change"]);
  });
});

describe("the mouse", () => {
  it("clicks like a mouse: hover, press, focus, release, click", async () => {
    const f = fixture('<input aria-label="Before"><button id="b">Go</button>');
    f.$("input").focus();
    const events = record(f.$("#b"), ["mouseover", "pointerdown", "mousedown", "focus", "pointerup", "mouseup", "click", "dblclick"]);
    expect(await f.ok("click", { ref: await f.ref('button "Go"') })).toEqual({});
    expect(events).toEqual(["mouseover", "pointerdown", "mousedown", "focus", "pointerup", "mouseup", "click"]);
    expect(f.doc.activeElement).toBe(f.$("#b"));
  });

  it("double clicks, right clicks and middle clicks", async () => {
    const f = fixture('<button id="b">Go</button>');
    const events = record(f.$("#b"), ["click", "dblclick", "contextmenu", "auxclick"]);
    const ref = await f.ref('button "Go"');
    await f.ok("click", { ref, click_count: 2 });
    expect(events.splice(0)).toEqual(["click", "click", "dblclick"]);
    await f.ok("click", { ref, button: "right" });
    expect(events.splice(0)).toEqual(["contextmenu"]);
    await f.ok("click", { ref, button: "middle" });
    expect(events.splice(0)).toEqual(["auxclick"]);
    expect(await f.error("click", { ref, button: "side" })).toBe('"button" must be "left", "right" or "middle"');
    expect(await f.error("click", { ref, click_count: 5 })).toBe('"click_count" must be 1, 2 or 3');
  });

  it("hands a link for a new tab to the extension instead of a blocked popup, unless the page cancels it", async () => {
    const f = fixture('<a id="n" href="/new" target="_blank">New</a><a id="m" href="/mid">Mid</a><a id="c" href="/c" target="_blank">Cancelled</a>');
    f.$("#c").addEventListener("click", (e) => e.preventDefault());
    expect(await f.ok("click", { ref: await f.ref('link "New"') })).toEqual({ open_url: "https://shop.test/new" });
    expect(await f.ok("click", { ref: await f.ref('link "Mid"'), button: "middle" })).toEqual({ open_url: "https://shop.test/mid" });
    expect(await f.ok("click", { ref: await f.ref('link "Cancelled"') })).toEqual({});
  });

  it("tells the extension when a click follows a link or submits a form, so it waits for the new page", async () => {
    const f = fixture(`<a href="/next">Next</a><a href="#part">Part</a><a href="/js" id="js">Script</a>
      <form action="/send"><button>Send</button></form><form id="ajax" action="/x"><button>Save</button></form>`);
    f.$("#js").addEventListener("click", (e) => e.preventDefault());
    f.$("#ajax").addEventListener("submit", (e) => e.preventDefault());
    f.win.HTMLFormElement.prototype.submit = () => undefined;
    const expects = async (name: string) => (await f.ok("click", { ref: await f.ref(name) })).expects_navigation === true;
    expect(await expects('link "Next"')).toBe(true);
    expect(await expects('link "Part"')).toBe(false);
    expect(await expects('link "Script"')).toBe(false);
    expect(await expects('button "Save"')).toBe(false);
  });

  it("tells the extension when a form in a frame of the page is sent, so it waits for the frame's page", async () => {
    const f = fixture('<iframe id="f"></iframe><a href="/next">Next</a>');
    const frame = f.$<HTMLIFrameElement>("#f");
    const inner = frame.contentDocument!;
    inner.body.innerHTML = '<form action="/inner"><button>Look up</button></form><a href="/x" target="_top">Leave</a><a href="/y">Stay</a>';
    for (const win of [f.win, frame.contentWindow as Window & typeof globalThis]) win.HTMLFormElement.prototype.submit = () => undefined;
    const data = async (name: string) => f.ok("click", { ref: await f.ref(name) });
    expect(await data('button "Look up"')).toMatchObject({ expects_navigation: true, expects_frame_navigation: true });
    expect(await data('link "Stay"')).toMatchObject({ expects_navigation: true, expects_frame_navigation: true });
    // A link of the frame that leaves the page, and one of the page itself: the whole tab navigates.
    const leave = await data('link "Leave"');
    expect([leave.expects_navigation, leave.expects_frame_navigation]).toEqual([true, undefined]);
    const next = await data('link "Next"');
    expect([next.expects_navigation, next.expects_frame_navigation]).toEqual([true, undefined]);
  });

  it("refuses a disabled button", async () => {
    const f = fixture("<button disabled>Pay</button>");
    expect(await f.error("click", { ref: await f.ref('button "Pay"') })).toBe("the element is disabled");
  });

  it("hovers and drags", async () => {
    const f = fixture('<div id="a" draggable="true">Card</div><div id="z" tabindex="0">Done</div>');
    const hovered = record(f.$("#a"), ["mouseenter", "mousemove"]);
    await f.ok("hover", { ref: await f.ref('generic "Card"') });
    expect(hovered).toEqual(["mouseenter", "mousemove"]);
    const from = record(f.$("#a"), ["mousedown", "dragstart", "dragend"]);
    const to = record(f.$("#z"), ["dragenter", "dragover", "drop", "mouseup"]);
    await f.ok("drag", { from: await f.ref('generic "Card"'), to: await f.ref('generic "Done"') });
    expect([from, to]).toEqual([["mousedown", "dragstart", "dragend"], ["dragenter", "dragover", "drop", "mouseup"]]);
    expect(await f.error("drag", { from: await f.ref('generic "Card"') })).toBe('drag needs "to"');
  });
});

describe("keys", () => {
  it("sends key codes scripts read, with modifiers", async () => {
    const f = fixture("<p>x</p>");
    const seen: string[] = [];
    f.doc.addEventListener("keydown", (e) => seen.push(`${e.key}/${e.code}/${e.keyCode}${e.ctrlKey ? "/ctrl" : ""}${e.shiftKey ? "/shift" : ""}`));
    await f.ok("press_key", { keys: "Enter" });
    await f.ok("press_key", { keys: "Control+a" });
    await f.ok("press_key", { keys: "Shift+Tab" });
    await f.ok("press_key", { keys: "Escape ArrowDown" });
    await f.ok("press_key", { keys: "Control++" });
    expect(seen).toEqual([
      "Enter/Enter/13",
      "a/KeyA/65/ctrl",
      "Tab/Tab/9/shift",
      "Escape/Escape/27",
      "ArrowDown/ArrowDown/40",
      "+//0/ctrl",
    ]);
  });

  const bad: [string, string][] = [
    ["", '"keys" must not be empty'],
    ["Hyper+x", 'unknown modifier "Hyper" in "Hyper+x" (use Control, Shift, Alt or Meta)'],
    ["Control+Foo", 'unknown key "Foo" in "Control+Foo"; to enter text use the type action'],
    ["hello", 'unknown key "hello" in "hello"; to enter text use the type action'],
  ];
  it.each(bad)("refuses the keys %j", async (keys, message) => {
    expect(await fixture("<p>x</p>").error("press_key", { keys })).toBe(message);
  });

  it("does what the browser would: Tab moves the focus, Enter submits, Backspace deletes, Control+a selects", async () => {
    const f = fixture(`<form><input id="a" aria-label="A" value="abc"><input id="h" type="hidden"><button id="skip" tabindex="-1">x</button>
      <input id="b" aria-label="B"></form><a id="l" href="#top">Top</a>`);
    let submits = 0;
    f.$("form").addEventListener("submit", (e) => {
      e.preventDefault();
      submits++;
    });
    const a = await f.ref('textbox "A"');
    await f.ok("press_key", { keys: "Tab", ref: a });
    expect(f.doc.activeElement?.id).toBe("b");
    await f.ok("press_key", { keys: "Tab" });
    expect(f.doc.activeElement?.id).toBe("l");
    await f.ok("press_key", { keys: "Shift+Tab Shift+Tab" });
    expect(f.doc.activeElement?.id).toBe("a");
    await f.ok("press_key", { keys: "End Backspace" });
    expect(f.$<HTMLInputElement>("#a").value).toBe("ab");
    await f.ok("press_key", { keys: "Control+a Backspace" });
    expect(f.$<HTMLInputElement>("#a").value).toBe("");
    await f.ok("press_key", { keys: "x y", ref: a });
    expect(f.$<HTMLInputElement>("#a").value).toBe("xy");
    await f.ok("press_key", { keys: "Enter", ref: a });
    expect(submits).toBe(1);
  });

  it("sends keys for an element that takes no focus to that element", async () => {
    const f = fixture('<div id="grid" aria-label="Grid" onclick="">cells</div><input aria-label="Other">');
    f.$("input").focus();
    const seen = record(f.$("#grid"), ["keydown", "keyup"]);
    await f.ok("press_key", { keys: "ArrowDown", ref: await f.ref('generic "Grid"') });
    expect(seen).toEqual(["keydown:ArrowDown", "keyup:ArrowDown"]);
  });

  it("leaves the default undone when a script cancels the key", async () => {
    const f = fixture('<form><input aria-label="A"></form>');
    let submits = 0;
    f.$("form").addEventListener("submit", (e) => {
      e.preventDefault();
      submits++;
    });
    f.$("input").addEventListener("keydown", (e) => e.preventDefault());
    await f.ok("press_key", { keys: "Enter", ref: await f.ref('textbox "A"') });
    expect(submits).toBe(0);
  });
});

describe("reading", () => {
  it("get_text pages by characters, counting an emoji as one", async () => {
    const f = fixture("<p>x</p>");
    const text = "😀" + "a".repeat(12_000);
    f.$("p").textContent = text;
    const first = await f.ok("get_text");
    expect(first).toMatchObject({ offset: 0, total_length: 12_001, url: "https://shop.test/form", title: "Test page" });
    expect(Array.from(first.text as string).length).toBe(10_000);
    expect((first.text as string).startsWith("😀a")).toBe(true);
    const rest = await f.ok("get_text", { offset: 10_000 });
    expect([rest.text, rest.offset]).toEqual(["a".repeat(2_001), 10_000]);
    expect((await f.ok("get_text", { offset: 50_000 })).text).toBe("");
    expect(await f.error("get_text", { offset: -1 })).toBe('"offset" must be a whole number of at least 0');
  });

  it("get_text of one element, of a field's value, never of a password", async () => {
    const f = fixture('<div id="d">Price: <b>12 €</b></div><input aria-label="Q" value="shoes"><input type="password" aria-label="P" value="hunter2">');
    expect((await f.ok("get_text", { ref: await f.ref('textbox "Q"') })).text).toBe("shoes");
    expect((await f.ok("get_text", { ref: await f.ref('textbox "P"') })).text).toBe("");
    const price = (await f.ok<{ matches: { ref: string }[] }>("find", { query: "Price" })).matches[0].ref;
    expect((await f.ok("get_text", { ref: price })).text).toBe("Price: 12 €");
  });

  it("get_text reads what open shadow roots show, which the browser's own text leaves out", async () => {
    const f = fixture('<h1>Deals</h1><x-card id="c"><span slot="price">12 €</span></x-card><p>After the card</p>');
    const shadow = f.$("#c").attachShadow({ mode: "open" });
    shadow.innerHTML = '<div>Starter kit</div><div>Price: <slot name="price"></slot></div><x-note id="n"></x-note>';
    (shadow.getElementById("n") as HTMLElement).attachShadow({ mode: "open" }).innerHTML = "<p>Ships tomorrow</p>";
    // The browser's text of an element: its light tree only (jsdom has none of its own).
    Object.defineProperty(f.win.HTMLElement.prototype, "innerText", {
      configurable: true,
      get(this: HTMLElement) {
        return this.textContent;
      },
    });
    expect((await f.ok("get_text")).text).toBe("Deals\nStarter kit\nPrice: 12 €\nShips tomorrow\nAfter the card");
    // A page without shadow roots is read as the browser reads it.
    const plain = fixture("<p>One  <b>two</b></p>");
    Object.defineProperty(plain.win.HTMLElement.prototype, "innerText", { configurable: true, get: () => "browser text" });
    expect((await plain.ok("get_text")).text).toBe("browser text");
  });

  it("get_html gives the element's or the page's markup", async () => {
    const f = fixture('<button id="b">Go</button>');
    expect(await f.ok("get_html", { ref: await f.ref('button "Go"') })).toEqual({ html: '<button id="b">Go</button>', total_length: 26 });
    expect(((await f.ok("get_html")).html as string).startsWith("<html><head><title>Test page</title>")).toBe(true);
  });

  it("get_links and get_images list them with refs", async () => {
    const f = fixture('<a href="/a">A</a><a href="javascript:x()">Script</a><a>No href</a><img src="/i.png" alt="Pic" width="30" height="20">');
    expect(await f.ok("get_links")).toEqual({ links: [{ ref: "e1", text: "A", href: "https://shop.test/a" }], total: 1 });
    expect(await f.ok("get_images")).toEqual({ images: [{ ref: expect.stringMatching(/^e\d+$/), src: "https://shop.test/i.png", alt: "Pic", width: 30, height: 20 }], total: 1 });
  });

  it("find matches elements by every word of role and name, and text with a snippet", async () => {
    const f = fixture(`<button>Sign in</button><a href="/s">Sign up</a><input placeholder="Search the shop">
      <p>${"filler ".repeat(20)}Free shipping on orders over 30 €. ${"more ".repeat(20)}</p><p style="display:none">Free shipping hidden</p>`);
    const signIn = await f.ok("find", { query: "sign in button" });
    expect(signIn).toEqual({ matches: [{ ref: "e1", role: "button", name: "Sign in" }], total: 1 });
    expect((await f.ok<{ matches: { role: string }[] }>("find", { query: "sign" })).matches.map((m) => m.role)).toEqual(["button", "link"]);
    expect((await f.ok<{ matches: { name: string }[] }>("find", { query: "search the" })).matches[0].name).toBe("Search the shop");
    const text = (await f.ok<{ matches: { ref: string; role: string; name: string }[] }>("find", { query: "FREE shipping" })).matches;
    expect(text).toHaveLength(1);
    expect(text[0].role).toBe("text");
    expect(text[0].name).toMatch(/^….{40,} Free shipping on orders over 30 €\. .{20,}…$/);
    await f.ok("scroll_to", { ref: text[0].ref });
    expect(await f.error("find", {})).toBe('find needs "query"');
  });
});

describe("scrolling and waiting", () => {
  it("scrolls the page by direction and amount and reports the position", async () => {
    const f = fixture("<p>x</p>");
    const scrollBy = vi.fn((options: ScrollToOptions) => {
      Object.assign(f.win, { scrollY: (f.win.scrollY ?? 0) + (options.top ?? 0) });
    });
    f.win.scrollBy = scrollBy as unknown as typeof f.win.scrollBy;
    expect(await f.ok("scroll", { direction: "down", amount: 300 })).toMatchObject({ scroll: { y: 300 } });
    await f.ok("scroll", { direction: "up", amount: 100 });
    await f.ok("scroll", { direction: "right", amount: 50 });
    expect(scrollBy.mock.calls.map(([o]) => [o.left, o.top])).toEqual([[0, 300], [0, -100], [50, 0]]);
    expect(await f.error("scroll", { direction: "sideways" })).toBe('"direction" must be "up", "down", "left" or "right"');
  });

  it("scrolls a container the ref is in", async () => {
    const f = fixture('<div id="box" style="overflow:auto"><p tabindex="0">Row</p></div>');
    const box = f.$("#box");
    Object.defineProperties(box, { scrollHeight: { value: 500 }, clientHeight: { value: 100 } });
    box.scrollBy = ((options: ScrollToOptions) => (box.scrollTop += options.top ?? 0)) as typeof box.scrollBy;
    expect(await f.ok("scroll", { ref: await f.ref('generic "Row"'), amount: 40 })).toEqual({ scroll: { x: 0, y: 40, maxY: 400 } });
  });

  it("waits for a selector that appears later, and gives up after its time", async () => {
    const f = fixture("<p>x</p>");
    setTimeout(() => f.doc.body.insertAdjacentHTML("beforeend", '<p class="late">!</p>'), 150);
    expect(await f.ok("wait_for", { selector: ".late" })).toMatchObject({ found: true });
    expect(await f.error("wait_for", { selector: ".never", timeout_ms: 200 })).toBe('no element matched ".never" within 0 s');
    expect(await f.error("wait_for", { selector: "p[" })).toBe('"p[" is not a valid CSS selector');
  });

  it("moves in history only when the page knows there is a page to go to", async () => {
    const f = fixture("<p>x</p>");
    expect(await f.ok("history", { step: -1 })).toEqual({ moved: false });
    const go = vi.fn();
    Object.assign(f.win, { navigation: { canGoBack: true, canGoForward: false } });
    f.win.history.go = go;
    expect(await f.ok("history", { step: -1 })).toEqual({ moved: true });
    expect(await f.ok("history", { step: 1 })).toEqual({ moved: false });
    expect(go.mock.calls).toEqual([[-1]]);
  });
});

describe("refs and bad input", () => {
  it("marks the file input of a label for an upload and finds it again", async () => {
    const f = fixture('<label id="l" for="f">Upload</label><input id="f" type="file" style="display:none">');
    const { matches } = await f.ok<{ matches: { ref: string }[] }>("find", { query: "upload" });
    expect(await f.ok("mark_upload", { ref: matches[0].ref, marker: "m-1" })).toEqual({ multiple: false });
    expect(f.$("#f").getAttribute("data-kivo-upload")).toBe("m-1");
    expect(await f.ok("upload_result", { marker: "m-1" })).toEqual({ files: [] });
    expect(f.$("#f").hasAttribute("data-kivo-upload")).toBe(false);
    expect(await f.error("mark_upload", { ref: matches[0].ref, marker: "a\"]" })).toBe("the upload marker must be letters, digits and dashes");
  });

  it("undoes an upload whose file cannot be read (a missing file, a folder)", async () => {
    const f = fixture('<input id="f" type="file" aria-label="CV">');
    const input = f.$<HTMLInputElement>("#f");
    await f.ok("mark_upload", { ref: await f.ref('file "CV"'), marker: "m" });
    const unreadable = { name: "gone.pdf", size: 0, arrayBuffer: () => Promise.reject(new Error("NotFoundError")) };
    Object.defineProperty(input, "files", { configurable: true, get: () => [unreadable] });
    const events = record(input, ["change"]);
    expect(await f.error("upload_result", { marker: "m" })).toBe("cannot read the file gone.pdf: there is no such file, or it is a folder");
    expect(events).toEqual(["change"]);
    const readable = { name: "cv.pdf", size: 3, slice: () => ({ arrayBuffer: () => Promise.resolve(new ArrayBuffer(1)) }) };
    Object.defineProperty(input, "files", { configurable: true, get: () => [readable] });
    input.setAttribute("data-kivo-upload", "m");
    expect(await f.ok("upload_result", { marker: "m" })).toEqual({ files: [{ name: "cv.pdf", size: 3 }] });
  });

  const refs: [string, unknown, string][] = [
    ["missing", undefined, 'click needs "ref"'],
    ["not a text", 4, '"ref" must be a ref such as e12'],
    ["malformed", "button", '"button" is not a ref: use a ref such as e12 from the snapshot'],
    ["unknown", "e99", "no element e99 on this page: take a new snapshot and use its refs"],
  ];
  it.each(refs)("a %s ref gets a plain error", async (_what, ref, message) => {
    const f = fixture("<button>Go</button>");
    await f.snapshot();
    expect(await f.error("click", ref === undefined ? {} : { ref })).toBe(message);
  });

  it("accepts a ref written in brackets, and reports an element that left the page", async () => {
    const f = fixture('<button id="b">Go</button>');
    const ref = await f.ref('button "Go"');
    await f.ok("click", { ref: `[${ref}]` });
    f.$("#b").remove();
    expect(await f.error("click", { ref })).toBe(`element ${ref} is no longer on the page: take a new snapshot`);
  });

  it("answers an unknown page action with an error and never throws", async () => {
    const f = fixture("<p>x</p>");
    expect(await f.error("fly")).toBe('unknown page action "fly"');
    expect(await f.error("toString")).toBe('unknown page action "toString"');
    expect((await f.run("snapshot", "not an object" as unknown as Record<string, unknown>)).ok).toBe(true);
  });
});
