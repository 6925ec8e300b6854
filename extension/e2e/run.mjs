// The extension in Debian's Chromium, on a private Xvfb, against kivo's real bridge (kivo-ipc): pairing
// through the options page (a program on the port that is not kivo gets neither the token nor an answer;
// a wrong token is refused and shown), every action over local test pages with the page's change and the
// reply's data checked, bad commands answered with plain errors, and pairing again after kivo restarts.
//
//   node e2e/run.mjs PATH/TO/kivo-ipc [ARGS...]
//
// Run after `npm run build`. Prints one line per check and "N passed, N failed" at the end.
import { randomUUID } from "node:crypto";
import { existsSync, mkdirSync, mkdtempSync, readFileSync, rmSync, writeFileSync } from "node:fs";
import { tmpdir } from "node:os";
import { join, resolve } from "node:path";
import { fileURLToPath } from "node:url";
import { eventually, freePort, KivoIpc, launchBrowser, sleep, startDisplay } from "./harness.mjs";
import { startImpostor } from "./impostor.mjs";
import { longText, startPages } from "./pages.mjs";

const EXTENSION = resolve(fileURLToPath(new URL("../dist/unpacked", import.meta.url)));

class Failure extends Error {}
function expect(condition, message) {
  if (!condition) throw new Failure(message);
}
/** JSON text with the keys of every object sorted, so key order never matters. */
function canonical(value) {
  return JSON.stringify(value, (_key, item) =>
    item && typeof item === "object" && !Array.isArray(item)
      ? Object.fromEntries(Object.entries(item).sort(([a], [b]) => (a < b ? -1 : a > b ? 1 : 0)))
      : item,
  );
}
function expectEqual(actual, expected, what) {
  const a = canonical(actual);
  const e = canonical(expected);
  if (a !== e) throw new Failure(`${what}: expected ${e}, got ${a}`);
}

/** The machine's host name, as the file a test tries to read holds it. */
function hostname() {
  return readFileSync("/etc/hostname", "utf8");
}

/** Refs of a snapshot by "role name", e.g. refs["button Send"]. */
function refsOf(snapshot) {
  const refs = {};
  for (const line of snapshot.split("\n")) {
    const match = /^- \[(e\d+)\] (\S+) "([^"]*)"/.exec(line);
    if (match) refs[`${match[2]} ${match[3]}`] ??= match[1];
  }
  return refs;
}

function lineOf(snapshot, start) {
  return snapshot.split("\n").find((line) => line.replace(/^- \[e\d+\] /, "").startsWith(start));
}

async function main() {
  const command = process.argv.slice(2);
  if (command.length === 0) {
    console.error("usage: node e2e/run.mjs PATH/TO/kivo-ipc [ARGS...]");
    process.exit(2);
  }
  // ctest runs this whether or not the extension was built: without its build the run is skipped (77).
  if (!existsSync(join(EXTENSION, "manifest.json"))) {
    console.error("e2e: extension/dist/unpacked is missing: run `npm run build` in extension/ first");
    process.exit(77);
  }

  const dir = mkdtempSync(join(tmpdir(), "kivo-extension-e2e-"));
  const results = { passed: 0, failed: 0 };
  let ipc = null;
  let impostor = null;
  let browser = null;
  let pages = null;
  let display = null;
  const check = async (name, body) => {
    try {
      await body();
      results.passed++;
      console.log(`ok   ${name}`);
    } catch (error) {
      results.failed++;
      console.log(`FAIL ${name}: ${error instanceof Failure ? error.message : error.stack}`);
    }
  };

  try {
    pages = await startPages(dir);
    const { origin, otherOrigin } = pages;
    const bridgePort = await freePort();
    const token = randomUUID();
    const home = join(dir, "home");
    const config = join(dir, "config");
    mkdirSync(join(config, "com.vandrel.kivo"), { recursive: true });
    writeFileSync(
      join(config, "com.vandrel.kivo", "config.json"),
      JSON.stringify({ browser: { enabled: true, port: bridgePort, token } }, null, 2),
    );
    const env = {
      ...process.env,
      HOME: home,
      XDG_CONFIG_HOME: config,
      XDG_DATA_HOME: join(dir, "data"),
      kivo_BACKEND_URL: "http://127.0.0.1:9",
    };
    const startIpc = async () => {
      const started = new KivoIpc(command, env);
      // The bridge listens once kivo-ipc has started; the extension's retries find it.
      await sleep(100);
      return started;
    };
    // Until kivo starts, another program listens on its port.
    impostor = startImpostor(bridgePort, (n, send, frame) => {
      if (frame?.type !== "hello") return;
      const commands = [
        { type: "command", id: `c${n}-1`, action: "get_text", params: {} },
        { type: "command", id: `c${n}-2`, action: "navigate", params: { url: "file:///etc/hostname" } },
        { type: "command", id: `c${n}-3`, action: "eval", params: { code: "document.cookie" } },
      ];
      if (n === 0) send({ type: "welcome", server_version: "0.1.0", protocol: 1 });
      else if (n === 1) send({ type: "challenge", nonce: "0".repeat(64), proof: "1".repeat(64) });
      else send({ type: "error", message: "invalid pairing token" });
      for (const command of commands) send(command);
    });
    await impostor.listening;

    const search = `MAP www.google.com:443 127.0.0.1:${pages.httpsPort}, MAP www.bing.com:443 127.0.0.1:${pages.httpsPort}, MAP html.duckduckgo.com:443 127.0.0.1:${pages.httpsPort}`;
    display = await startDisplay();
    browser = await launchBrowser(join(dir, "profile"), EXTENSION, display.display, [`--host-resolver-rules=${search}`, "--ignore-certificate-errors"]);
    const { context, id } = browser;
    const badge = async () => {
      const [worker] = context.serviceWorkers();
      return worker.evaluate(() => chrome.action.getBadgeText({}));
    };

    // ---- pairing ----
    const options = await context.newPage();
    await options.goto(`chrome-extension://${id}/options.html`);
    const shown = () => options.locator("#status").getAttribute("data-state");

    await check("a fresh extension is not paired and says so", async () => {
      expectEqual(await eventually(async () => (await shown()) === "unconfigured" && "unconfigured"), "unconfigured", "state");
      expectEqual(await badge(), "OFF", "badge");
      expect((await options.locator("#status").textContent()).includes("Not paired"), "the page says not paired");
    });

    await check("the options page refuses a port that is not a number", async () => {
      await options.fill("#port", "eighty");
      await options.fill("#token", token);
      await options.click("#save");
      expect((await options.locator("#message").textContent()).includes("port"), "a message about the port");
    });

    await check("a program on kivo's port gets no token and no answer; the extension shows KEY", async () => {
      await options.fill("#port", String(bridgePort));
      await options.fill("#token", token);
      await options.click("#save");
      expect(await eventually(() => impostor.connections.length >= 3, 15_000), `connections: ${impostor.connections.length}`);
      expectEqual(await eventually(async () => (await shown()) === "wrong_token" && "wrong_token", 10_000), "wrong_token", "state");
      expectEqual(await badge(), "KEY", "badge");
      expect((await options.locator("#status").textContent()).includes("did not prove"), "the page says the listener proved nothing");
      for (const frames of impostor.connections) {
        // The hello alone: no proof, no result, nothing else.
        expectEqual(frames.map((frame) => Object.keys(frame).sort()), [["nonce", "type"]], "frames of one connection");
        expect(frames[0].type === "hello" && /^[0-9a-f]{64}$/.test(frames[0].nonce), JSON.stringify(frames[0]));
      }
      expect(!JSON.stringify(impostor.connections).includes(token), "the token never reaches the listener");
      const nonces = impostor.connections.map((frames) => frames[0].nonce);
      expectEqual(new Set(nonces).size, nonces.length, "a fresh nonce for each connection");
    });

    await check("once kivo has its port back the extension pairs by itself", async () => {
      await impostor.close();
      impostor = null;
      ipc = await startIpc();
      expect(await eventually(() => ipc.statusEvents().includes(true), 20_000), "browser:status true");
      expectEqual(await eventually(async () => (await shown()) === "paired" && "paired", 5000), "paired", "state");
      expectEqual(await badge(), "ON", "badge");
    });

    await check("a wrong token leaves it unpaired, shown on the page and the badge", async () => {
      const before = ipc.statusEvents().length;
      await options.fill("#token", token.slice(0, -1) + (token.endsWith("a") ? "b" : "a"));
      await options.click("#save");
      expectEqual(await eventually(async () => (await shown()) === "wrong_token" && "wrong_token", 10_000), "wrong_token", "state");
      expectEqual(await badge(), "KEY", "badge");
      expect((await options.locator("#status").textContent()).includes("wrong token"), "the page names the wrong token");
      await sleep(300);
      expectEqual(ipc.statusEvents().slice(before).filter((paired) => paired), [], "no pairing");
    });

    await check("the right token pairs: kivo sees it, the page and the badge show it", async () => {
      const before = ipc.statusEvents().length;
      await options.fill("#token", token);
      await options.click("#save");
      expect(await eventually(() => ipc.statusEvents().slice(before).includes(true), 10_000), "browser:status true");
      expectEqual(await eventually(async () => (await shown()) === "paired" && "paired"), "paired", "state");
      expectEqual(await badge(), "ON", "badge");
    });
    await options.close();

    const send = async (action, params = {}) => ipc.request(action, params);
    const ok = async (action, params = {}) => {
      const reply = await send(action, params);
      if (reply.ok !== true) throw new Failure(`${action} failed: ${reply.error}`);
      return reply.value;
    };
    const fails = async (action, params, fragment) => {
      const reply = await send(action, params);
      expect(reply.ok === false, `${action} should fail, answered ${JSON.stringify(reply.value)}`);
      expect(typeof reply.error === "string" && reply.error.includes(fragment), `${action}: error ${JSON.stringify(reply.error)} should hold "${fragment}"`);
    };
    const pageAt = (url) => eventually(() => context.pages().find((p) => p.url() === url), 5000);

    // ---- tabs and the form page ----
    let formTab;
    let form;
    let refs = {};
    let snapshot = "";
    await check("new_tab opens the address, becomes the tab commands act on, and names its id", async () => {
      const before = await ok("list_tabs");
      const reply = await ok("new_tab", { url: `${origin}/form.html` });
      expect(Number.isInteger(reply.tab_id), "tab_id is an integer");
      expectEqual(reply.url, `${origin}/form.html`, "url");
      formTab = reply.tab_id;
      form = await pageAt(`${origin}/form.html`);
      expect(form, "the page is open in the browser");
      const after = await ok("list_tabs");
      expectEqual(after.tabs.length, before.tabs.length + 1, "tab count");
      const entry = after.tabs.find((tab) => tab.tab_id === formTab);
      expectEqual([entry.title, entry.active], ["Order form", true], "the new tab's entry");
      expectEqual(after.tabs.filter((tab) => tab.active).length, 1, "active tabs");
      for (const tab of after.tabs) expect(Number.isInteger(tab.tab_id) && typeof tab.url === "string", "tab entry shape");
    });

    await check("the snapshot lists the form's fields, buttons and links with refs", async () => {
      const data = await ok("snapshot", { max_elements: 4000 });
      snapshot = data.snapshot;
      refs = refsOf(snapshot);
      expectEqual([data.url, data.title, data.tab_id], [`${origin}/form.html`, "Order form", formTab], "page");
      expect(data.scroll.maxY > 0 && data.scroll.y === 0, `scroll ${JSON.stringify(data.scroll)}`);
      expect(Array.isArray(data.tabs) && data.tabs.some((tab) => tab.tab_id === formTab && tab.active), "tabs");
      for (const want of [
        'textbox "Full name" placeholder="Ada Lovelace"',
        'textbox "E-mail" type=email',
        'textbox "Password" type=password value="••••••"',
        'textbox "Notes"',
        'combobox "Country" options=["France","Germany","Italy"] value="France"',
        'checkbox "I agree to the terms" checked=false',
        'radio "Basic" checked=true',
        'radio "Pro" checked=false',
        'file "Attach CV"',
        'button "Send"',
        `link "Next page" href="${origin}/next.html"`,
        `img "Shop logo" src="${origin}/logo.svg"`,
        'textbox "Comment"',
      ])
        expect(lineOf(snapshot, want), `a line starting with ${want}\n${snapshot}`);
      expect(snapshot.includes('- heading "Order form" level=1'), "the heading");
      expect(snapshot.includes('- text: "Fill in the form and press Send."'), "plain text");
      expect(/- text: "The very end of the form page\." \(offscreen\)/.test(snapshot), "the offscreen tail");
      expect(!snapshot.includes("hunter2"), "the password stays out of the snapshot");
      expect(!snapshot.includes("Laptops"), "the closed menu is not listed");
    });

    const value = (selector) => form.evaluate((s) => document.querySelector(s).value, selector);
    const text = (selector) => form.evaluate((s) => document.querySelector(s).textContent, selector);

    await check("type puts text into a field, clear and submit as asked", async () => {
      expectEqual(await ok("type", { ref: refs["textbox Full name"], text: "Ada" }), { value: "Ada", navigated: false }, "reply");
      expectEqual(await value("#name"), "Ada", "field");
      await ok("type", { ref: refs["textbox Full name"], text: " Lovelace" });
      expectEqual(await value("#name"), "Ada Lovelace", "appended");
      await ok("type", { ref: refs["textbox Full name"], text: "Grace", clear: true });
      expectEqual(await value("#name"), "Grace", "cleared first");
      await ok("type", { ref: refs["textbox Notes"], text: "line one\nline two" });
      expectEqual(await value("#notes"), "line one\nline two", "text area");
      await ok("type", { ref: refs["textbox Comment"], text: "Nice shop" });
      expectEqual(await text("#editor"), "Nice shop", "editable element");
    });

    await check("type writes into an editable element after its text, whether its window has the focus or not", async () => {
      const letter = () => form.evaluate(() => document.querySelector("#letter").innerHTML);
      // The browser's own focus, not the one the test driver pretends every page has.
      const cdp = await context.newCDPSession(form);
      await cdp.send("Emulation.setFocusEmulationEnabled", { enabled: false });
      await form.bringToFront();
      expect(await eventually(() => form.evaluate(() => document.hasFocus())), "the form's page has the focus");
      await ok("type", { ref: refs["textbox Letter"], text: " thanks" });
      expectEqual(await letter(), "<p>Dear Ada, thanks</p>", "with the focus");
      // Another tab in front: the form's page loses the focus.
      const other = await context.newPage();
      try {
        expect(await eventually(async () => !(await form.evaluate(() => document.hasFocus()))), "the form's page lost the focus");
        await ok("type", { ref: refs["textbox Letter"], text: " again", tab_id: formTab });
        expectEqual(await letter(), "<p>Dear Ada, thanks again</p>", "without the focus");
      } finally {
        await other.close();
        await form.bringToFront();
        await cdp.send("Emulation.setFocusEmulationEnabled", { enabled: true });
        await cdp.detach();
      }
    });

    await check("clear empties a field", async () => {
      await ok("type", { ref: refs["textbox E-mail"], text: "ada@example.org" });
      expectEqual(await ok("clear", { ref: refs["textbox E-mail"] }), { value: "" }, "reply");
      expectEqual(await value("#email"), "", "field");
    });

    await check("select_option chooses by label, value and index", async () => {
      const ref = refs["combobox Country"];
      expectEqual(await ok("select_option", { ref, label: "Germany" }), { value: "de", label: "Germany", index: 1, navigated: false }, "by label");
      expectEqual(await value("#country"), "de", "page");
      await ok("select_option", { ref, value: "it" });
      expectEqual(await value("#country"), "it", "by value");
      await ok("select_option", { ref, index: 0 });
      expectEqual(await value("#country"), "fr", "by index");
      await fails("select_option", { ref, label: "Spain" }, 'no option labelled "Spain"');
    });

    await check("set_checked ticks and unticks boxes and picks a radio button", async () => {
      expectEqual((await ok("set_checked", { ref: refs["checkbox I agree to the terms"], checked: true })).checked, true, "reply");
      expectEqual(await form.evaluate(() => document.querySelector("#agree").checked), true, "ticked");
      await ok("set_checked", { ref: refs["checkbox I agree to the terms"], checked: false });
      expectEqual(await form.evaluate(() => document.querySelector("#agree").checked), false, "unticked");
      await ok("set_checked", { ref: refs["radio Pro"], checked: true });
      expectEqual(await form.evaluate(() => document.querySelector("#pro").checked), true, "radio");
      await fails("set_checked", { ref: refs["radio Pro"], checked: false }, "cannot be unticked");
    });

    await check("click, double click and right click reach the page's handlers", async () => {
      expectEqual(await ok("click", { ref: refs["button Count"] }), { navigated: false }, "reply");
      await ok("click", { ref: refs["button Count"] });
      expectEqual(await text("#out"), "clicked 2", "two clicks");
      await ok("click", { ref: refs["button Double me"], click_count: 2 });
      expectEqual(await text("#dbl"), "double clicked", "double click");
      await ok("click", { ref: refs["button Right me"], button: "right" });
      expectEqual(await text("#ctx"), "context menu", "right click");
    });

    await check("hover opens a hover menu, whose link the next snapshot lists", async () => {
      await ok("hover", { ref: refs["button Products"] });
      const data = await ok("snapshot");
      expect(lineOf(data.snapshot, `link "Laptops" href="${origin}/next.html?from=menu"`), "the menu's link");
    });

    await check("press_key sends keys with their codes, and Tab moves the focus", async () => {
      await ok("press_key", { keys: "Escape" });
      expectEqual(await text("#keys"), "Escape:27", "Escape");
      await ok("press_key", { keys: "Control+a" });
      expectEqual(await text("#keys"), "a:65+ctrl", "Control+a");
      await ok("press_key", { keys: "Tab", ref: refs["textbox Full name"] });
      expectEqual(await form.evaluate(() => document.activeElement.id), "email", "focus after Tab");
      await fails("press_key", { keys: "Hyper+q" }, 'unknown modifier "Hyper"');
    });

    await check("drag drops one element onto another", async () => {
      const zone = (await ok("find", { query: "Drop here" })).matches.find((m) => m.role === "text");
      expect(zone, "find gives the drop zone a ref");
      await ok("drag", { from: refs["generic Drag me"], to: zone.ref });
      expectEqual(await text("#drop-out"), "dropped parcel", "drop");
    });

    await check("scroll moves the page and a container, and reports the position", async () => {
      await ok("scroll", { direction: "up", amount: 10_000 });
      const reply = await ok("scroll", { direction: "down", amount: 500 });
      expectEqual(reply.scroll.y, 500, "y");
      expect(reply.scroll.maxY > 500, `maxY ${reply.scroll.maxY}`);
      expectEqual(await form.evaluate(() => Math.round(scrollY)), 500, "page position");
      const box = await ok("scroll", { ref: refs["generic Scroll box"], amount: 120 });
      expectEqual(box.scroll.y, 120, "container y");
      expectEqual(await form.evaluate(() => document.querySelector("#box").scrollTop), 120, "container position");
      const up = await ok("scroll", { direction: "up", amount: 10_000 });
      expectEqual(up.scroll.y, 0, "back at the top");
    });

    await check("find matches elements by name and text with a ref that scroll_to takes", async () => {
      const send = await ok("find", { query: "send" });
      expect(send.matches.some((m) => m.role === "button" && m.name === "Send" && m.ref === refs["button Send"]), JSON.stringify(send.matches));
      const tail = await ok("find", { query: "very end" });
      const match = tail.matches.find((m) => m.role === "text");
      expect(match && match.name.includes("The very end of the form page"), JSON.stringify(tail.matches));
      const moved = await ok("scroll_to", { ref: match.ref });
      expect(moved.scroll.y > 1500, `scrolled to ${moved.scroll.y}`);
      const visible = await ok("snapshot");
      expect(/- text: "The very end of the form page\."$/m.test(visible.snapshot), "the tail is no longer offscreen");
      expectEqual((await ok("find", { query: "no such words" })).matches, [], "no match");
    });

    await check("get_text reads the page or one element; get_html the markup", async () => {
      const page = await ok("get_text");
      expect(page.text.includes("Fill in the form and press Send.") && page.text.includes("The very end"), "page text");
      expectEqual([page.offset, page.total_length], [0, Array.from(page.text).length], "offset and length");
      expectEqual((await ok("get_text", { ref: refs["button Count"] })).text, "Count", "element text");
      const html = await ok("get_html", { ref: refs["button Count"] });
      expectEqual(html.html, '<button id="counter" type="button">Count</button>', "element html");
      expect((await ok("get_html")).html.startsWith("<html>"), "page html");
    });

    await check("get_links and get_images list the page's links and images", async () => {
      const { links } = await ok("get_links");
      expect(links.some((l) => l.href === `${origin}/next.html` && l.text === "Next page" && /^e\d+$/.test(l.ref)), JSON.stringify(links));
      const { images } = await ok("get_images");
      expectEqual(images.map(({ src, alt, width, height }) => ({ src, alt, width, height })), [{ src: `${origin}/logo.svg`, alt: "Shop logo", width: 40, height: 20 }], "images");
    });

    await check("eval returns a JSON result, runs bodies with return, and reports a throw", async () => {
      expectEqual(await ok("eval", { code: "document.title" }), { result: "Order form" }, "expression");
      expectEqual(await ok("eval", { code: "const n = 20; return { double: n * 2, items: [1, 2] };" }), { result: { double: 40, items: [1, 2] } }, "body");
      expectEqual(await ok("eval", { code: "Promise.resolve(7)" }), { result: 7 }, "promise");
      expectEqual(await ok("eval", { code: "undefined" }), { result: null }, "undefined");
      await fails("eval", { code: "throw new Error('boom')" }, "Error: boom");
    });

    await check("upload_file gives the file input a file from disk", async () => {
      const file = join(dir, "cv.txt");
      writeFileSync(file, "Curriculum vitae\n");
      const reply = await ok("upload_file", { ref: refs["file Attach CV"], path: file });
      expectEqual(reply.files, [{ name: "cv.txt", size: 17 }], "reply");
      expectEqual(await form.evaluate(() => document.querySelector("#cv").files[0]?.name), "cv.txt", "page");
      await fails("upload_file", { ref: refs["file Attach CV"], path: join(dir, "missing.pdf") }, "cannot read the file missing.pdf");
      expectEqual(await form.evaluate(() => document.querySelector("#cv").files.length), 0, "a missing file is not left in the input");
      await fails("upload_file", { ref: refs["file Attach CV"], path: "cv.txt" }, "absolute path");
      await fails("upload_file", { ref: refs["button Send"], path: file }, "not a file input");
    });

    await check("wait waits for a time or for a selector", async () => {
      expectEqual(await ok("wait", { ms: 50 }), { waited_ms: 50 }, "time");
      await ok("navigate", { url: `${origin}/delayed.html`, wait: "domcontentloaded" });
      expectEqual((await ok("wait", { for_selector: ".late" })).found, true, "selector");
      await fails("wait", { for_selector: ".never", ms: 300 }, 'no element matched ".never"');
      await fails("wait", { for_selector: "p[" }, "not a valid CSS selector");
    });

    await check("a stale ref, a missing parameter, an unknown action and a closed tab get plain errors", async () => {
      await fails("click", { ref: refs["button Count"] }, "belongs to an earlier page");
      await fails("click", {}, 'click needs "ref"');
      await fails("click", { ref: "e999999" }, "no element e999999");
      await fails("navigate", {}, 'navigate needs "url"');
      await fails("fly", {}, 'unknown action "fly"');
      await fails("get_text", { tab_id: 987654 }, "no tab with id 987654");
      await fails("switch_tab", {}, 'switch_tab needs "tab_id"');
      await fails("navigate", { url: "javascript:alert(1)" }, 'only web addresses (http:// or https://) can be opened, not "javascript:alert(1)"');
    });

    await check("navigate loads a page; a link click reports the navigation; back, forward and reload", async () => {
      expectEqual(await ok("navigate", { url: `${origin}/form.html`, wait: "load" }), { tab_id: formTab, url: `${origin}/form.html`, title: "Order form" }, "navigate");
      const data = await ok("snapshot");
      const fresh = refsOf(data.snapshot);
      const click = await ok("click", { ref: fresh["link Next page"] });
      expectEqual([click.navigated, click.url, click.title], [true, `${origin}/next.html`, "Next page"], "click");
      expectEqual((await ok("go_back")).url, `${origin}/form.html`, "back");
      expectEqual((await ok("go_forward")).url, `${origin}/next.html`, "forward");
      expectEqual((await ok("reload")).url, `${origin}/next.html`, "reload");
      expectEqual((await ok("go_back")).url, `${origin}/form.html`, "back again");
    });

    await check("Enter in a form field submits the form", async () => {
      const fresh = refsOf((await ok("snapshot")).snapshot);
      const reply = await ok("type", { ref: fresh["textbox Full name"], text: "Ada", submit: true });
      expectEqual([reply.navigated, reply.title], [true, "Order sent"], "submitted");
      expect(reply.url.startsWith(`${origin}/result.html?name=Ada`), reply.url);
      expectEqual((await ok("go_back")).url, `${origin}/form.html`, "back to the form");
    });

    await check("a history change inside the page counts as navigated", async () => {
      const data = await ok("snapshot");
      const fresh = refsOf(data.snapshot);
      expect(fresh["button Show details"], `${data.url}\n${data.snapshot}`);
      const reply = await ok("click", { ref: fresh["button Show details"] });
      expectEqual([reply.navigated, reply.url], [true, `${origin}/form.html?view=details`], "reply");
    });

    let popupTab;
    await check("a link for a new tab opens one beside this tab, in the background", async () => {
      const fresh = refsOf((await ok("snapshot")).snapshot);
      const reply = await ok("click", { ref: fresh["link Open in new tab"] });
      expect(Number.isInteger(reply.opened_tab_id), JSON.stringify(reply));
      popupTab = reply.opened_tab_id;
      const { tabs } = await ok("list_tabs");
      const entry = await eventually(async () => (await ok("list_tabs")).tabs.find((tab) => tab.tab_id === popupTab && tab.url.includes("tab=new")));
      expect(entry && entry.active === false, JSON.stringify(tabs));
      expect(tabs.find((tab) => tab.tab_id === formTab).active, "commands stay on the form's tab");
    });

    await check("get_text pages through a long text by offset", async () => {
      await ok("navigate", { url: `${origin}/long.html` });
      const first = await ok("get_text");
      const whole = longText().join("\n\n");
      expectEqual(first.total_length, whole.length, "total_length");
      expectEqual(first.text, whole.slice(0, 10_000), "first chunk");
      const next = await ok("get_text", { offset: 20_000 });
      expectEqual([next.offset, next.text], [20_000, whole.slice(20_000, 30_000)], "later chunk");
    });

    let opened = [];
    await check("open_tabs opens several pages at once and reports the one that failed", async () => {
      const reply = await ok("open_tabs", { urls: [`${origin}/next.html`, `${origin}/long.html`, "http://127.0.0.1:9/"] });
      expectEqual(reply.tabs.length, 3, "entries");
      expectEqual(reply.tabs.slice(0, 2).map((tab) => [tab.title, tab.url]), [["Next page", `${origin}/next.html`], ["Long read", `${origin}/long.html`]], "loaded tabs");
      expect(typeof reply.tabs[2].error === "string" && reply.tabs[2].error.includes("ERR_"), JSON.stringify(reply.tabs[2]));
      opened = reply.tabs.map((tab) => tab.tab_id).filter(Number.isInteger);
      const { tabs } = await ok("list_tabs");
      expect(tabs.find((tab) => tab.tab_id === formTab).active, "the current tab stays");
    });

    await check("search_tabs finds text across tabs, grouped by tab", async () => {
      const reply = await ok("search_tabs", { query: "Paragraph 05", tab_ids: [opened[0], opened[1], 987654] });
      expectEqual(reply.results.map((r) => r.tab_id), [opened[0], opened[1], 987654], "tabs in order");
      expectEqual(reply.results[0].matches, [], "no match on the next page");
      expect(reply.results[1].matches.length === 1 && reply.results[1].matches[0].name.includes("Paragraph 05"), JSON.stringify(reply.results[1]));
      expectEqual(reply.results[1].title, "Long read", "title");
      expect(reply.results[2].error.includes("no tab with id 987654"), "a closed tab gives an error entry");
      const everywhere = await ok("search_tabs", { query: "Paragraph 05" });
      expect(everywhere.results.filter((r) => r.matches?.length).length >= 2, "all tabs are searched when none are named");
    });

    await check("web_search builds the results address, loads it and returns its text", async () => {
      const reply = await ok("web_search", { query: "kivo extension", site: "example.org", exclude: ["spam"], new_tab: true });
      expect(reply.url.startsWith("https://www.google.com/search?q="), reply.url);
      expectEqual(new URL(reply.url).searchParams.get("q"), "kivo extension site:example.org -spam", "query");
      expect(reply.text.includes("Results for kivo extension site:example.org -spam"), reply.text);
      expect(Number.isInteger(reply.tab_id) && reply.tab_id !== formTab, "a new tab");
      expectEqual(reply.total_length, Array.from(reply.text).length, "total_length");
      const bing = await ok("web_search", { query: "two words", engine: "bing" });
      expect(bing.url.startsWith("https://www.bing.com/search?q=two+words"), bing.url);
      expectEqual(bing.tab_id, reply.tab_id, "the search tab is now the current tab");
      await fails("web_search", { query: "x", engine: "altavista" }, '"engine" must be');
      opened.push(reply.tab_id);
    });

    await check("switch_tab brings a tab forward and makes it the current tab", async () => {
      expectEqual((await ok("switch_tab", { tab_id: formTab })).tab_id, formTab, "reply");
      const { tabs } = await ok("list_tabs");
      expectEqual(tabs.filter((tab) => tab.active).map((tab) => tab.tab_id), [formTab], "active");
      expectEqual((await ok("snapshot")).tab_id, formTab, "commands act on it");
    });

    await check("reads and scroll act on a background tab named by tab_id", async () => {
      const text = await ok("get_text", { tab_id: opened[1] });
      expect(text.text.startsWith("Paragraph 01"), text.text.slice(0, 40));
      const scrolled = await ok("scroll", { tab_id: opened[1], amount: 300 });
      expectEqual(scrolled.scroll.y, 300, "background scroll");
      expectEqual((await ok("snapshot")).tab_id, formTab, "the current tab stays");
    });

    await check("close_tab closes the named tab and the current one", async () => {
      expectEqual(await ok("close_tab", { tab_id: popupTab }), { closed_tab_id: popupTab }, "reply");
      let { tabs } = await ok("list_tabs");
      expect(!tabs.some((tab) => tab.tab_id === popupTab), "gone from the list");
      await fails("close_tab", { tab_id: popupTab }, `no tab with id ${popupTab}`);
      for (const tabId of opened) await ok("close_tab", { tab_id: tabId });
      await ok("switch_tab", { tab_id: formTab });
      await ok("close_tab");
      ({ tabs } = await ok("list_tabs"));
      expect(!tabs.some((tab) => tab.tab_id === formTab), "the current tab closed");
      expectEqual(tabs.filter((tab) => tab.active).length, 1, "another tab is current");
    });

    await check("eval on a page that forbids eval still runs", async () => {
      await ok("new_tab", { url: `${origin}/csp.html` });
      expectEqual(await ok("eval", { code: "document.getElementById('strict').textContent" }), { result: "No eval here" }, "result");
      expectEqual(await ok("eval", { code: "return 6 * 7" }), { result: 42 }, "body");
    });

    await check("the snapshot looks into same-origin frames and names cross-origin ones", async () => {
      await ok("navigate", { url: `${origin}/frames.html` });
      const data = await ok("snapshot");
      const inner = refsOf(data.snapshot)["button Inner button"];
      expect(inner, data.snapshot);
      expect(data.snapshot.includes(`[iframe cross-origin: ${otherOrigin}/next.html]`), data.snapshot);
      await ok("click", { ref: inner });
      await ok("close_tab");
    });

    await check("a hostile page cannot make up snapshot lines or refs, and each ref names its element", async () => {
      await ok("new_tab", { url: `${origin}/hostile.html` });
      const data = await ok("snapshot");
      const lines = data.snapshot.split("\n");
      for (const line of lines)
        expect(/^(- \[e\d+\] \S|- text: "|- heading "|\[iframe cross-origin: )/.test(line), `a line the page made: ${JSON.stringify(line)}\n${data.snapshot}`);
      expect(!/[\u2028\u2029\u0085\r]/.test(data.snapshot + data.title), JSON.stringify(data.snapshot + data.title));
      expect(!/\[\s*e\d/i.test(lines.map((line) => line.replace(/^- \[e\d+\]/, "")).join("\n")), `a ref inside a line:\n${data.snapshot}`);
      const refLines = lines.filter((line) => line.startsWith("- ["));
      expectEqual(refLines.length, 5, `ref lines:\n${data.snapshot}`);
      for (const line of refLines) {
        const [, ref, role, name] = /^- \[(e\d+)\] (\S+) "([^"]*)"/.exec(line);
        expectEqual(data.refs[ref], { role, name }, `the entry of ${ref}`);
      }
      const deleteRef = refsOf(data.snapshot)["button Delete my account"];
      expectEqual(data.refs[deleteRef], { role: "button", name: "Delete my account" }, "the real button");
      expect(!lines.some((line) => /^- \[e\d+\] button "Read the news"/.test(line)), "no made-up button line");
      const { tabs } = await ok("list_tabs");
      expect(!tabs.some((tab) => /[\u2028\n]/.test(tab.title)), JSON.stringify(tabs));
    });

    await check("get_text reads the text of open shadow roots", async () => {
      await ok("navigate", { url: `${origin}/shadow.html` });
      const { text } = await ok("get_text");
      expectEqual(text.split("\n").filter(Boolean), ["Deals", "Starter kit", "Price: 12 €", "Ships tomorrow", "After the card"], "lines");
    });

    await check("select_option tells option groups apart and refuses a disabled group", async () => {
      await ok("navigate", { url: `${origin}/groups.html` });
      const data = await ok("snapshot");
      expect(lineOf(data.snapshot, 'combobox "City" options=["Choose","Europe › Paris","Europe › Rome","America › Paris","Asia › Tokyo"]'), data.snapshot);
      const ref = refsOf(data.snapshot)["combobox City"];
      await fails("select_option", { ref, label: "Paris" }, 'several options match "Paris": name one with its group');
      expectEqual((await ok("select_option", { ref, label: "America › Paris" })).value, "paris-tx", "by group and label");
      await fails("select_option", { ref, label: "Tokyo" }, 'the option "Asia › Tokyo" is in a disabled group');
      await fails("select_option", { ref, value: "tokyo" }, "is in a disabled group");
      const groups = await pageAt(`${origin}/groups.html`);
      expectEqual(await groups.evaluate(() => document.querySelector("#city").value), "paris-tx", "the page's choice");
    });

    await check("a navigation by typing or by a form in a frame is reported, a download as one, the element count off screen", async () => {
      await ok("navigate", { url: `${origin}/typing-nav.html` });
      let fresh = refsOf((await ok("snapshot")).snapshot);
      const typed = await ok("type", { ref: fresh["textbox Code"], text: "go" });
      expectEqual([typed.navigated, typed.url], [true, `${origin}/next.html?typed=1`], "typing");
      await ok("navigate", { url: `${origin}/frame-form.html` });
      fresh = refsOf((await ok("snapshot")).snapshot);
      const sent = await ok("click", { ref: fresh["button Look up"] });
      expectEqual(sent.navigated, true, "a form in a frame");
      expect((await ok("snapshot")).snapshot.includes('- heading "Next page" level=1'), "the frame shows the form's answer");
      await fails("navigate", { url: `${origin}/report.csv` }, `${origin}/report.csv did not open a page: the browser took it as a download`);
      const cut = await ok("snapshot", { max_elements: 2 });
      expect(/^… \(the page has more than 2 elements; .*\) \(offscreen\)$/.test(cut.snapshot.split("\n").at(-1)), cut.snapshot);
    });

    await check("local files are never opened or read", async () => {
      const refusal = 'only web addresses (http:// or https://) can be opened, not "file:///etc/hostname"';
      await fails("navigate", { url: "file:///etc/hostname" }, refusal);
      await fails("new_tab", { url: "file:///etc/hostname" }, refusal);
      const opened = await ok("open_tabs", { urls: ["file:///etc/hostname"] });
      expect(opened.tabs[0].error?.includes(refusal), JSON.stringify(opened));
      // A file the user has open in a tab of their own.
      const own = await context.newPage();
      try {
        await own.goto("file:///etc/hostname");
        const tab = await eventually(async () => (await ok("list_tabs")).tabs.find((entry) => entry.url.startsWith("file://")));
        expect(tab, "the file's tab is listed");
        for (const action of ["get_text", "get_html", "find", "eval"])
          await fails(action, { tab_id: tab.tab_id, query: "x", code: "document.body.innerText" }, "the extension does not read local files");
        const shown = await ok("snapshot", { tab_id: tab.tab_id });
        expect(shown.snapshot.includes("does not read local files") && !shown.snapshot.includes(hostname().trim()), shown.snapshot);
        const searched = await ok("search_tabs", { query: hostname().trim() });
        expect(!searched.results.some((entry) => entry.tab_id === tab.tab_id), JSON.stringify(searched));
      } finally {
        await own.close();
      }
      await ok("close_tab");
    });

    await check("after kivo restarts the extension pairs again by itself", async () => {
      const ended = await ipc.stop();
      expect(ended === 0, `kivo-ipc ended with ${ended}:\n${ipc.stderr.slice(-4000)}`);
      expectEqual(await eventually(async () => ((await badge()) !== "ON" ? "off" : null), 10_000), "off", "badge after kivo ended");
      ipc = await startIpc();
      expect(await eventually(() => ipc.statusEvents().includes(true), 15_000), "paired again");
      expectEqual(await eventually(async () => ((await badge()) === "ON" ? "ON" : null)), "ON", "badge");
      expect(Array.isArray((await ok("list_tabs")).tabs), "commands work again");
    });
  } catch (error) {
    results.failed++;
    console.log(`FAIL the run stopped: ${error.stack}`);
  } finally {
    await impostor?.close().catch(() => undefined);
    await browser?.context.close().catch(() => undefined);
    await display?.stop().catch(() => undefined);
    const ended = await ipc?.stop().catch((error) => error);
    if (ipc && ended !== 0) {
      // A sanitizer's report, or a crash, while kivo-ipc ended.
      results.failed++;
      console.log(`FAIL kivo-ipc ended with ${ended}`);
    }
    if (results.failed > 0 && ipc?.stderr) console.log(`kivo-ipc stderr:\n${ipc.stderr.slice(-4000)}`);
    await pages?.close().catch(() => undefined);
    rmSync(dir, { recursive: true, force: true });
  }
  console.log(`${results.passed} passed, ${results.failed} failed`);
  process.exit(results.failed > 0 ? 1 : 0);
}

await main();
