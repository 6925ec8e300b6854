// Opens the built page (and the component showcase) in Debian's Chromium against a fake native bridge,
// checks what a person would see, and saves screenshots under test-results/screenshots/.
//
// Run after `npm run build`. Never downloads a browser: the executable is `chromium` found on PATH.
import { accessSync, constants, existsSync, mkdirSync, mkdtempSync, readFileSync, rmSync } from "node:fs";
import { tmpdir } from "node:os";
import { delimiter, extname, join, normalize, resolve } from "node:path";
import { fileURLToPath } from "node:url";
import { chromium } from "playwright-core";
import { build } from "vite";
import { audit, checkFocusRings } from "./accessibility.mjs";
import { popoverScreens } from "./popover_screens.mjs";
import { settingsScreens } from "./settings_screens.mjs";
import { orbScreens } from "./orb_screens.mjs";
import { markdownScreens } from "./markdown_screens.mjs";

const UI = resolve(fileURLToPath(new URL("..", import.meta.url)));
const DIST = join(UI, "dist");
const SHOWCASE_DIST = join(UI, "test-results", "showcase-dist");
const SHOTS = join(UI, "test-results", "screenshots");
const ORIGIN = "http://kivo.test";

const MIME = {
  ".html": "text/html",
  ".js": "text/javascript",
  ".css": "text/css",
  ".png": "image/png",
  ".svg": "image/svg+xml",
};

const ACCOUNT = {
  email: "ada@example.org",
  name: "Ada Lovelace",
  plan: { id: "pro", name: "Pro" },
  usage: { session: { pct_used: 12, resets_at: "2030-01-01T00:00:00Z" }, weekly: { pct_used: 40, resets_at: "2030-01-07T00:00:00Z" } },
};

const ANSWER = `### Sorted 42 files
Your **Downloads** folder is tidy now:

- \`Documents\` — 18 files
- \`Images\` — 20 files
- \`Archives\` — 4 files

| folder | files |
|---|---|
| Documents | 18 |
| Images | 20 |`;

// Two runs, as the agent core reports them: a finished one with tool calls and a Markdown answer, then a
// run that waits for the user's answer to a confirmation.
const RUN_EVENTS = [
  ["run-done", { type: "started", title: "Organize my Downloads folder", prompt: "Organize my Downloads folder by file type", attachment: null }],
  ["run-done", { type: "tool_start", id: "t1", name: "list_dir", args: { path: "/home/ada/Downloads" } }],
  ["run-done", { type: "tool_result", id: "t1", name: "list_dir", ok: true, summary: "42 entries" }],
  ["run-done", { type: "tool_start", id: "t2", name: "move_path", args: { source: "/home/ada/Downloads/report.pdf", destination: "/home/ada/Downloads/Documents/" } }],
  ["run-done", { type: "tool_result", id: "t2", name: "move_path", ok: true, summary: "moved" }],
  ["run-done", { type: "assistant_text", text: ANSWER, followups: ["Undo the last move", "Do the same for Desktop"] }],
  ["run-done", { type: "done" }],
  ["run-confirm", { type: "started", title: "Delete duplicates", prompt: "Find and delete duplicate files in Pictures", attachment: "IMG_001.jpg\nIMG_001 (1).jpg" }],
  ["run-confirm", { type: "tool_start", id: "s1", name: "search_files", args: { root: "/home/ada/Pictures", query: "(1)" } }],
  ["run-confirm", { type: "tool_result", id: "s1", name: "search_files", ok: true, summary: "3 matches" }],
  ["run-confirm", { type: "tool_start", id: "d1", name: "delete_path", args: { path: "/home/ada/Pictures/IMG_001 (1).jpg" } }],
  ["run-confirm", { type: "confirm_request", id: "c1", description: "Delete 3 duplicate files in Pictures?" }],
];

const DARK_BG = "#1c141f";
const LIGHT_BG = "#faf5f4";

function findOnPath(name) {
  for (const dir of (process.env.PATH ?? "").split(delimiter)) {
    if (!dir) continue;
    const candidate = join(dir, name);
    try {
      accessSync(candidate, constants.X_OK);
      return candidate;
    } catch {
      // not here
    }
  }
  return null;
}

// Plays the shell inside the page: the injected bridge object (label, invoke, listen, Channel) answering
// the few commands the pages call at start, and delivering events. Runs before any page script.
function installFakeBridge({ label, theme, replies }) {
  const calls = [];
  const listeners = new Map();
  const violations = [];
  const channels = new Map();
  let nextId = 1;
  document.addEventListener("securitypolicyviolation", (e) =>
    violations.push({ directive: e.effectiveDirective, blocked: e.blockedURI }),
  );
  class Channel {
    constructor(onmessage) {
      this.id = nextId++;
      this.onmessage = onmessage;
      channels.set(this.id, this);
    }
    close() {}
    toJSON() {
      return { __channel__: this.id };
    }
  }
  const answers = {
    get_config: () => ({ theme, onboarded: true }),
    auth_status: () => null,
    get_update_status: () => null,
    list_conversations: () => [],
    "plugin:event|listen": () => null,
    "plugin:event|unlisten": () => null,
    "plugin:opener|open_url": () => null,
  };
  // Fixed replies given by the check: a JSON value, {"__reject__": text} to reject, or {"__pending__": true}
  // for a call that never settles.
  const PENDING = {};
  for (const [cmd, value] of Object.entries(replies ?? {})) {
    answers[cmd] = () => {
      if (value && typeof value === "object" && "__reject__" in value) throw value.__reject__;
      if (value && typeof value === "object" && "__pending__" in value) return PENDING;
      return value;
    };
  }
  function invoke(cmd, args = {}) {
    const wire = JSON.parse(JSON.stringify(args));
    calls.push({ cmd, args: wire });
    return new Promise((resolve, reject) =>
      setTimeout(() => {
        if (!answers[cmd]) return reject(`unknown command ${cmd}`);
        try {
          const answer = answers[cmd](wire);
          if (answer !== PENDING) resolve(answer);
        } catch (err) {
          reject(err);
        }
      }, 0),
    );
  }
  async function listen(event, handler) {
    const id = nextId++;
    await invoke("plugin:event|listen", { event, handler: id });
    listeners.set(id, { event, handler });
    return () => {
      listeners.delete(id);
      invoke("plugin:event|unlisten", { event, handler: id }).catch(() => {});
    };
  }
  window.__KIVO__ = Object.freeze({ label, invoke, listen, Channel });
  window.__KIVO_FAKE__ = {
    calls,
    violations,
    emit(event, payload) {
      for (const [id, l] of listeners) if (l.event === event) l.handler({ event, id, payload });
    },
    // Sends `message` on the channel of the latest call of `cmd` that passed one.
    send(cmd, message) {
      const call = [...calls].reverse().find((c) => c.cmd === cmd);
      const id = call && Object.values(call.args).find((v) => v && typeof v === "object" && "__channel__" in v)?.__channel__;
      channels.get(id)?.onmessage(message);
    },
  };
}

const results = [];
// KIVO_E2E_ONLY=<words>: runs only the checks whose name holds them (while working on one screen).
const only = process.env.KIVO_E2E_ONLY;
async function check(name, fn) {
  if (only && !name.includes(only)) return;
  try {
    await fn();
    results.push({ name, ok: true });
    console.log(`  ok    ${name}`);
  } catch (err) {
    results.push({ name, ok: false });
    console.log(`  FAIL  ${name}\n        ${String(err?.message ?? err).split("\n").join("\n        ")}`);
  }
}

function expectEqual(actual, expected, what) {
  const a = JSON.stringify(actual);
  const e = JSON.stringify(expected);
  if (a !== e) throw new Error(`${what}: expected ${e}, got ${a}`);
}

async function main() {
  if (!existsSync(join(DIST, "index.html"))) {
    console.error("e2e: ui/dist is missing: run `npm run build` first");
    process.exit(1);
  }
  const executablePath = findOnPath("chromium");
  if (!executablePath) {
    console.error("e2e: no `chromium` on PATH (Debian package chromium)");
    process.exit(1);
  }

  await build({ configFile: join(UI, "e2e", "vite.config.ts") });
  mkdirSync(SHOTS, { recursive: true });

  const profile = mkdtempSync(join(tmpdir(), "kivo-e2e-"));
  const context = await chromium.launchPersistentContext(profile, {
    executablePath,
    headless: true,
    args: [
      "--no-sandbox",
      "--disable-gpu",
      "--no-first-run",
      "--disable-background-networking",
      "--disable-component-update",
      "--disable-sync",
    ],
  });

  // The app's origin is served from the build folders; any other request is recorded and refused.
  const outside = [];
  const servedPaths = [];
  let servedRoot = DIST;
  await context.route("**/*", async (route) => {
    const url = new URL(route.request().url());
    if (url.origin !== ORIGIN) {
      outside.push(url.href);
      return route.abort();
    }
    const path = url.pathname === "/" ? "/index.html" : url.pathname;
    servedPaths.push(path);
    const file = normalize(join(servedRoot, path));
    if (!file.startsWith(servedRoot) || !existsSync(file)) return route.fulfill({ status: 404, body: "" });
    return route.fulfill({
      status: 200,
      contentType: MIME[extname(file)] ?? "application/octet-stream",
      body: readFileSync(file),
    });
  });

  const pageErrors = [];
  async function open({ label = "main", theme = "system", colorScheme = "light", viewport, root = DIST, replies = {} }) {
    servedRoot = root;
    const page = await context.newPage();
    page.on("pageerror", (err) => pageErrors.push(String(err)));
    await page.emulateMedia({ colorScheme, reducedMotion: "no-preference" });
    if (viewport) await page.setViewportSize(viewport);
    await page.addInitScript(installFakeBridge, { label, theme, replies });
    await page.goto(`${ORIGIN}/index.html`);
    // The window's view is a module of its own, fetched after the page's entry: it has rendered once the
    // root holds something.
    await page.waitForFunction(() => {
      const root = document.getElementById("root");
      return !root || root.childElementCount > 0;
    });
    return page;
  }
  // A screenshot of a state, and the accessibility audit of that same state; audit failures are gathered
  // and reported together by the last check.
  const auditFailures = [];
  async function shoot(page, name, options = {}) {
    await page.screenshot({ path: join(SHOTS, name), ...options });
    await audit(page, name).catch((err) => auditFailures.push(String(err.message ?? err)));
  }
  // The keyboard focus of controls ([locator, what]), their focused pictures kept under focus/ beside
  // the screenshots.
  const FOCUS_SHOTS = join(SHOTS, "focus");
  mkdirSync(FOCUS_SHOTS, { recursive: true });
  const focusRings = async (page, controls) => {
    const theme = await page.evaluate(() => document.documentElement.getAttribute("data-theme") ?? "system");
    const file = (what) => `${what.toLowerCase().replace(/[^a-z0-9]+/g, "-").replace(/^-|-$/g, "")}-${theme}.png`;
    await checkFocusRings(page, controls.map(([locator, what, show]) => [locator, what, join(FOCUS_SHOTS, file(what)), show]));
  };
  const token = (page, name) =>
    page.evaluate((n) => getComputedStyle(document.documentElement).getPropertyValue(n).trim(), name);
  const themeAttr = (page) => page.evaluate(() => document.documentElement.getAttribute("data-theme"));

  console.log("e2e: pages in Chromium");

  await check("main window: MainView, no body class, theme from the settings, then theme-changed", async () => {
    const page = await open({ label: "main", theme: "light", colorScheme: "dark", viewport: { width: 1000, height: 700 } });
    await page.waitForSelector("[data-screen='signin']");
    await page.waitForFunction(() => document.documentElement.getAttribute("data-theme") === "light");
    expectEqual(await page.evaluate(() => document.body.className), "", "body class");
    expectEqual(await token(page, "--bg"), LIGHT_BG, "light token while the system prefers dark");
    await shoot(page, "main-light.png");
    await page.evaluate(() => window.__KIVO_FAKE__.emit("theme-changed", "dark"));
    expectEqual(await themeAttr(page), "dark", "data-theme after theme-changed");
    expectEqual(await token(page, "--bg"), DARK_BG, "dark token");
    await shoot(page, "main-dark.png");
    await page.evaluate(() => window.__KIVO_FAKE__.emit("theme-changed", "system"));
    expectEqual(await themeAttr(page), null, "data-theme for system");
    expectEqual(await token(page, "--bg"), DARK_BG, "following the system's dark preference");
    await page.emulateMedia({ colorScheme: "light" });
    expectEqual(await token(page, "--bg"), LIGHT_BG, "following the system live");
    const overflow = await page.evaluate(() => [
      getComputedStyle(document.body).overflow,
      document.documentElement.scrollHeight <= window.innerHeight,
    ]);
    expectEqual(overflow, ["hidden", true], "the page itself never scrolls");
    await page.close();
  });

  for (const theme of ["light", "dark"]) {
    await check(`main view (${theme}): splash, sign-in, empty home, a run waiting for a confirmation, a finished run`, async () => {
      const page = await open({
        theme,
        viewport: { width: 1000, height: 700 },
        replies: { google_sign_in: ACCOUNT, list_conversations: [], agent_confirm: null },
      });
      await page.waitForSelector("[data-testid='splash'] img");
      await page.waitForTimeout(900); // the banner has risen into place
      await shoot(page, `main-splash-${theme}.png`);
      expectEqual(await page.evaluate(() => document.documentElement.getAttribute("data-theme")), theme, "theme");

      await page.waitForSelector("[data-testid='splash']", { state: "detached", timeout: 15000 });
      await page.waitForSelector("[data-screen='signin']");
      await page.waitForTimeout(400);
      await shoot(page, `main-signin-${theme}.png`);

      await page.click("text=Continue with Google");
      await page.waitForSelector("[data-testid='agent-home']");
      await page.waitForTimeout(400);
      expectEqual(await page.textContent("[aria-label='Chats'], aside p"), "No runs yet", "empty history");
      await shoot(page, `main-home-empty-${theme}.png`);
      const role = (r, name, exact = true) => page.getByRole(r, { name, exact });
      await focusRings(page, [[page.locator("[data-testid='prompt-idea']"), "a prompt idea chip"]]);

      for (const [runId, event] of RUN_EVENTS) {
        await page.evaluate(([run_id, event]) => window.__KIVO_FAKE__.emit("agent:event", { run_id, event }), [runId, event]);
      }
      // The run started last is selected: it waits for an answer to its confirmation.
      await page.waitForSelector("text=Delete 3 duplicate files in Pictures?");
      await page.waitForTimeout(600);
      expectEqual(await page.isVisible("button:has-text('Allow')"), true, "Allow button");
      expectEqual(await page.isVisible("button:has-text('Stop')"), true, "Stop button of an active run");
      await shoot(page, `main-run-confirm-${theme}.png`);
      await focusRings(page, [
        [role("button", "Allow"), "Allow"],
        [role("button", "Deny"), "Deny"],
        [role("button", "Stop"), "Stop"],
        [role("button", "Collapse sidebar"), "Collapse sidebar"],
        [role("button", "New chat"), "New chat"],
        [page.locator("[aria-label='Chats'] [role='button']"), "a history row"],
        [role("tab", "Agent"), "the Agent tab"],
        [role("tab", "Settings"), "the Settings tab"],
      ]);

      const finishedRow = page.locator("[aria-label='Chats'] [role='button']", { hasText: "Organize my Downloads folder" });
      await finishedRow.click();
      await page.waitForSelector("[data-testid='followups']");
      await page.click("[data-testid='step-group']");
      await page.waitForTimeout(700);
      const answer = await page.$eval(".md", (el) => [el.querySelector("h3")?.textContent, el.querySelectorAll("li").length]);
      expectEqual(answer, ["Sorted 42 files", 3], "the Markdown answer");
      expectEqual(await page.textContent("[data-testid='step-group']"), "Moved report.pdf → Documents2 steps", "the step group");
      await shoot(page, `main-run-finished-${theme}.png`);
      await page.getByRole("textbox", { name: "Message" }).fill("one more thing");
      await focusRings(page, [
        [page.locator("[data-testid='followups'] button"), "a follow-up chip"],
        [page.locator("[data-testid='step-group']"), "a step group"],
        // Shown in the row under the pointer.
        [role("button", "Delete chat"), "Delete chat", () => finishedRow.hover({ position: { x: 20, y: 10 } })],
        [role("button", "Send"), "Send"],
      ]);
      await page.getByRole("textbox", { name: "Message" }).fill("");

      await page.click("[aria-label='Chats'] >> text=Delete duplicates");
      await page.click("button:has-text('Allow')");
      await page.waitForSelector("text=approved");
      const confirms = await page.evaluate(() =>
        window.__KIVO_FAKE__.calls.filter((c) => c.cmd === "agent_confirm").map((c) => c.args),
      );
      expectEqual(confirms, [{ runId: "run-confirm", id: "c1", approved: true }], "agent_confirm");

      // The keyboard: Enter on either sidebar button hands the focus to the one that replaces it, and the
      // arrow keys move along the tabs.
      const focused = () => page.evaluate(() => document.activeElement?.getAttribute("aria-label") ?? document.activeElement?.textContent);
      await role("button", "Collapse sidebar").focus();
      await page.keyboard.press("Enter");
      await page.waitForFunction(() => document.activeElement?.getAttribute("aria-label") === "Show chats");
      await focusRings(page, [[role("button", "Show chats"), "Show chats"]]);
      await role("button", "Show chats").focus();
      await page.keyboard.press("Enter");
      await page.waitForFunction(() => document.activeElement?.getAttribute("aria-label") === "Collapse sidebar");
      await role("tab", "Agent").focus();
      await page.keyboard.press("ArrowDown");
      await page.waitForSelector("[data-testid='settings-view']");
      expectEqual(await focused(), "Settings", "the tab focused after ArrowDown");
      await page.close();
    });
  }

  for (const theme of ["light", "dark"]) {
    await check(`main view (${theme}): the update gate blocks everything and shows the versions`, async () => {
      const page = await open({
        theme,
        viewport: { width: 1000, height: 700 },
        replies: { get_update_status: { current_version: "1.0.0", latest_version: "1.2.0" } },
      });
      await page.waitForSelector("[data-screen='update']");
      await page.waitForSelector("[data-testid='splash']", { state: "detached", timeout: 15000 });
      await page.waitForTimeout(400);
      expectEqual(await page.isVisible("button:has-text('Update to v1.2.0')"), true, "update button");
      await shoot(page, `main-update-${theme}.png`);
      await page.close();
    });
  }

  for (const theme of ["light", "dark"]) {
    await check(`showcase (${theme}): components, toasts and tooltip`, async () => {
      const page = await open({ theme, root: SHOWCASE_DIST, viewport: { width: 1100, height: 1000 } });
      await page.waitForFunction((t) => document.documentElement.getAttribute("data-theme") === t, theme);
      await page.waitForSelector("#toast-root [data-toast-type='error']");
      const toasts = await page.$$eval("#toast-root [data-toast-id]", (els) => els.length);
      expectEqual(toasts, 5, "toasts shown");
      await page.hover("#with-tooltip");
      await page.waitForSelector("[role='tooltip']");
      await page.waitForTimeout(600); // the hint's spring settles
      const inside = await page.$eval("[role='tooltip']", (el) => {
        const r = el.getBoundingClientRect();
        return r.left >= 8 && r.top >= 8 && r.right <= innerWidth - 8 && r.bottom <= innerHeight - 8;
      });
      expectEqual(inside, true, "tooltip inside the viewport");
      await shoot(page, `showcase-${theme}.png`);
      await page.close();
    });
  }

  await check("content security policy: the page loads nothing from outside its origin", async () => {
    outside.length = 0;
    const page = await open({ root: SHOWCASE_DIST });
    await page.waitForSelector(".md img");
    await page.waitForTimeout(200);
    const violations = await page.evaluate(() => window.__KIVO_FAKE__.violations);
    expectEqual(violations, [{ directive: "img-src", blocked: "https://images.example/tracker.png" }], "violations");
    const restyled = await page.evaluate(() => [
      document.querySelectorAll(".md style, .md [style], .md [class]").length,
      getComputedStyle(document.body).display,
    ]);
    expectEqual(restyled, [0, "block"], "styles from Markdown, and the page's display");
    expectEqual(outside, [], "requests outside the app's origin");
    await page.close();
  });

  await check("a Markdown link goes to the opener and the page stays", async () => {
    const page = await open({ root: SHOWCASE_DIST });
    await page.click(".md a");
    await page.waitForFunction(() => window.__KIVO_FAKE__.calls.some((c) => c.cmd === "plugin:opener|open_url"));
    const opened = await page.evaluate(() =>
      window.__KIVO_FAKE__.calls.filter((c) => c.cmd === "plugin:opener|open_url").map((c) => c.args),
    );
    expectEqual(opened, [{ url: "https://example.org/docs" }], "opener calls");
    expectEqual(page.url(), `${ORIGIN}/index.html`, "page address");
    await page.close();
  });

  await check("reduced motion: spinners stand still and nothing transitions", async () => {
    const page = await open({ root: SHOWCASE_DIST });
    await page.emulateMedia({ reducedMotion: "reduce" });
    const styles = await page.evaluate(() => {
      const spin = getComputedStyle(document.querySelector(".spin"));
      const input = getComputedStyle(document.querySelector("input"));
      return [spin.animationName, input.transitionDuration];
    });
    expectEqual(styles, ["none", "0s"], "animation and transition");
    await page.close();
  });

  await settingsScreens({ open, check, expectEqual, shoot, focusRings });
  await orbScreens({ open, check, expectEqual, shoot, focusRings });
  await popoverScreens({ open, check, expectEqual, shoot, focusRings });
  await markdownScreens({ open, check, expectEqual, served: () => [...servedPaths] });

  await check("axe: no accessibility violation (colour contrast aside) in any state screenshotted", async () => {
    if (auditFailures.length > 0) throw new Error(auditFailures.join("\n"));
  });

  await check("no script errors on any page", async () => {
    expectEqual(pageErrors, [], "page errors");
  });

  await context.close();
  rmSync(profile, { recursive: true, force: true });

  const passed = results.filter((r) => r.ok).length;
  const failed = results.length - passed;
  console.log(`e2e screenshots in ${SHOTS}`);
  console.log(`${passed} passed, ${failed} failed`);
  process.exit(failed === 0 ? 0 : 1);
}

main().catch((err) => {
  console.error(err);
  process.exit(1);
});
