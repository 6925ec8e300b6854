// The onboarding steps and the Settings sections in Chromium, in both themes: a new user goes through
// onboarding to the home, then opens every settings section; the screenshots go next to the others.
const MINUTE = 60_000;

function account(name) {
  return {
    email: "ada@example.org",
    name,
    plan: { id: "pro", name: "Pro" },
    usage: {
      session: { pct_used: 37, resets_at: new Date(Date.now() + 90 * MINUTE + 10_000).toISOString() },
      weekly: { pct_used: 64, resets_at: "2030-01-05T12:00:00Z" },
    },
  };
}

function record(theme) {
  return {
    backend_url: "https://backend.test",
    website_url: "https://kivo.test",
    agent: { allowed_roots: [], unrestricted_filesystem: true, default_output_dir: null, max_steps: 25, max_read_bytes: 262144 },
    desktop: { max_steps: 30, max_image_edge: 1920 },
    browser: { enabled: true, port: 8765, token: "5b0c1e0e-7d4e-4f43-9a43-1f7c0c2f0a11", max_steps: 30 },
    meetings: { auto_record: false, poll_secs: 3, start_debounce_secs: 6, stop_debounce_secs: 30 },
    hotkey: "ctrl+alt+space",
    record_hotkey: "ctrl+alt+r",
    target_language: "English",
    theme,
    profile: { name: "", role: "", field: "", organization: "", expertise: "", use_cases: [], tone: "", language: "" },
    onboarded: false,
    launch_at_startup: true,
  };
}

const SECTIONS = ["Account", "Profile", "Appearance", "Shortcuts", "Browser", "Memory"];

// The controls of each section whose keyboard focus must show, by role and name.
const FOCUSABLE = {
  account: [["button", "Account"], ["button", "Log out"]],
  profile: [["button", "Choose"], ["button", "Founder"], ["button", "Student"]],
  appearance: [["radio", "Dark"], ["radio", "Light"], ["switch", "Launch at startup"]],
  shortcuts: [["button", "Record shortcut: Selection popover"], ["button", "Test popover on current selection"]],
  browser: [["button", "Copy token"]],
  memory: [["button", "Forget this"]],
};

export async function settingsScreens({ open, check, expectEqual, shoot: shootState, focusRings }) {
  const calls = (page, cmd) =>
    page.evaluate((c) => window.__KIVO_FAKE__.calls.filter((x) => x.cmd === c).map((x) => x.args), cmd);
  const shoot = async (page, name) => {
    await page.waitForTimeout(450); // the step or section has finished moving in
    await shootState(page, name);
  };

  for (const theme of ["light", "dark"]) {
    await check(`onboarding (${theme}): three steps, then the home with the answers saved`, async () => {
      const page = await open({
        theme,
        colorScheme: theme,
        viewport: { width: 1000, height: 700 },
        replies: {
          auth_status: account(""),
          get_config: record(theme),
          update_account_name: account("Ada Lovelace"),
          set_config: null,
          "plugin:dialog|open": "/home/ada/Documents/kivo output",
          platform_info: { os: "linux", hotkey_in_app: true, wayland: false },
          pause_hotkeys: null,
          resume_hotkeys: null,
          fetch_usage: account("Ada Lovelace").usage,
          browser_status: { connected: true, token: "5b0c1e0e-7d4e-4f43-9a43-1f7c0c2f0a11", port: 8765 },
          memory_list: [
            { id: "m1", content: "Prefers metric units and ISO 8601 dates.", created_at: "" },
            { id: "m2", content: "Works on warehouse robots with a team of six in Lisbon.", created_at: "" },
          ],
        },
      });
      await page.waitForSelector("[data-testid='splash']", { state: "detached" });
      await page.waitForSelector("[data-step='about']");
      await shoot(page, `onboarding-about-empty-${theme}.png`);
      await page.keyboard.type("  Ada Lovelace "); // the name field has the focus
      await page.getByRole("button", { name: "Founder" }).click();
      await page.getByLabel("What do you do / your field?").fill("Robotics");
      await page.getByRole("button", { name: "Advanced" }).click();
      await shoot(page, `onboarding-about-${theme}.png`);
      await page.getByRole("button", { name: "Continue" }).click();
      await page.waitForSelector("[data-step='work']");
      await page.getByRole("button", { name: "Coding" }).click();
      await page.getByRole("button", { name: "Docs & spreadsheets" }).click();
      await page.getByRole("button", { name: "Concise" }).click();
      await shoot(page, `onboarding-work-${theme}.png`);
      await page.getByRole("button", { name: "Continue" }).click();
      await page.waitForSelector("[data-step='files']");
      await page.getByRole("button", { name: "Choose" }).click();
      await page.waitForFunction(() => document.querySelector("[data-folder]")?.textContent.includes("kivo output"));
      await shoot(page, `onboarding-files-${theme}.png`);
      await page.getByRole("button", { name: "Finish" }).click();
      await page.waitForSelector("[data-screen='home']");
      // Typing goes to the composer at once.
      await page.waitForFunction(() => document.activeElement?.getAttribute("aria-label") === "Message");

      expectEqual(await calls(page, "update_account_name"), [{ name: "Ada Lovelace" }], "account name");
      const [saved] = (await calls(page, "set_config")).map((a) => a.config);
      expectEqual(
        [saved.onboarded, saved.agent.default_output_dir, saved.profile],
        [
          true,
          "/home/ada/Documents/kivo output",
          {
            name: "Ada Lovelace",
            role: "founder",
            field: "Robotics",
            organization: "",
            expertise: "advanced",
            use_cases: ["coding", "documents"],
            tone: "concise",
            language: "English",
          },
        ],
        "saved record",
      );

      // The Settings tab, every section.
      await page.getByRole("tab", { name: "Settings" }).click();
      await page.waitForSelector("[data-section='account']");
      for (const label of SECTIONS) {
        const id = label.toLowerCase();
        await page.getByRole("button", { name: label, exact: true }).click();
        await page.waitForSelector(`[data-section='${id}']`);
        if (id === "memory") await page.getByText("Prefers metric units").waitFor();
        // The session resets 90 minutes after the replies were made; the steps before take a while.
        if (id === "account") await page.getByText(/Resets in 1h [0-9]+m/).waitFor();
        await shoot(page, `settings-${id}-${theme}.png`);
        await focusRings(
          page,
          FOCUSABLE[id].map(([role, name]) => [page.getByRole(role, { name }), `${name} (${id})`]),
        );
      }

      // A shortcut recorded from real key presses: the physical key codes, saved 600 ms later. While it
      // records, kivo's own hotkeys are paused, so that one of them (the record hotkey here) reaches it.
      const hotkeyCalls = () =>
        page.evaluate(() =>
          window.__KIVO_FAKE__.calls.filter((c) => c.cmd.endsWith("_hotkeys")).map((c) => [c.cmd, Object.keys(c.args)]),
        );
      await page.getByRole("button", { name: "Shortcuts", exact: true }).click();
      await page.waitForSelector("[data-section='shortcuts']");
      const before = (await calls(page, "set_config")).length;
      await page.locator(".shortcut-record").first().click();
      await page.getByText("Press keys…").waitFor();
      expectEqual(await hotkeyCalls(), [["pause_hotkeys", ["page"]]], "hotkeys paused while recording");
      await shoot(page, `settings-shortcuts-recording-${theme}.png`);
      await page.keyboard.down("Control");
      await page.keyboard.down("Alt");
      await page.keyboard.press("KeyR");
      await page.keyboard.up("Alt");
      await page.keyboard.up("Control");
      const caps = await page.locator(".shortcut-combo").first().locator("kbd").allTextContents();
      expectEqual(caps, ["Ctrl", "Alt", "R"], "key caps");
      expectEqual(await hotkeyCalls(), [["pause_hotkeys", ["page"]], ["resume_hotkeys", []]], "hotkeys back after recording");
      await page.waitForFunction((n) => window.__KIVO_FAKE__.calls.filter((c) => c.cmd === "set_config").length > n, before);
      const hotkey = (await calls(page, "set_config")).at(-1).config.hotkey;
      expectEqual(hotkey, "Ctrl+Alt+KeyR", "recorded hotkey");
      // The window losing the focus ends recording, and the hotkeys are back.
      await page.locator(".shortcut-record").first().click();
      await page.getByText("Press keys…").waitFor();
      await page.evaluate(() => window.dispatchEvent(new Event("blur")));
      await page.getByText("Press keys…").waitFor({ state: "detached" });
      expectEqual((await hotkeyCalls()).map(([cmd]) => cmd), ["pause_hotkeys", "resume_hotkeys", "pause_hotkeys", "resume_hotkeys"], "hotkeys back after a blur");
      await page.close();
    });
  }

  for (const theme of ["light", "dark"]) {
    await check(`smallest window (${theme}): the Shortcuts section is readable; the composer has the focus on every opening`, async () => {
      const page = await open({
        theme,
        viewport: { width: 760, height: 540 },
        replies: {
          auth_status: account("Ada"),
          get_config: { ...record(theme), onboarded: true },
          platform_info: { os: "linux", hotkey_in_app: true, wayland: false },
          fetch_usage: account("Ada").usage,
        },
      });
      await page.waitForSelector("[data-testid='splash']", { state: "detached" });
      const composerFocused = () => document.activeElement?.getAttribute("aria-label") === "Message";
      await page.waitForFunction(composerFocused);

      await page.getByRole("tab", { name: "Settings" }).click();
      await page.getByRole("button", { name: "Shortcuts", exact: true }).click();
      await page.waitForSelector("[data-section='shortcuts']");
      await page.waitForTimeout(450);
      // Each label on one line, each hint on at most three, the controls whole inside the card, nothing
      // running off to the side.
      const layout = await page.evaluate(() => {
        const lines = (element) => {
          const range = document.createRange();
          range.selectNodeContents(element);
          return new Set([...range.getClientRects()].map((r) => Math.round(r.top))).size;
        };
        const card = document.querySelector(".settings-card").getBoundingClientRect();
        const inside = (selector) =>
          [...document.querySelectorAll(selector)].every((e) => {
            const r = e.getBoundingClientRect();
            return r.width > 0 && r.left >= card.left && r.right <= card.right + 0.5;
          });
        const scroller = document.querySelector("[data-section]").parentElement;
        return {
          labels: [...document.querySelectorAll(".shortcut-label")].map(lines),
          hintsFit: [...document.querySelectorAll(".shortcut-field")].every((f) => lines(f.querySelector(".shortcut-hint")) <= 3),
          controlsInside: inside(".shortcut-control") && inside(".settings-test") && inside(".settings-note"),
          sideways: scroller.scrollWidth > scroller.clientWidth,
        };
      });
      expectEqual(layout, { labels: [1, 1], hintsFit: true, controlsInside: true, sideways: false }, "the Shortcuts section at 760×540");
      await shoot(page, `settings-shortcuts-smallest-${theme}.png`);

      // Back on the Agent tab, the window hidden and opened again: the composer has the focus.
      await page.getByRole("tab", { name: "Agent" }).click();
      await page.getByRole("tab", { name: "Agent" }).focus();
      await page.evaluate(() => window.__KIVO_FAKE__.emit("app-opened", null));
      await page.waitForSelector("[data-testid='splash']");
      await page.waitForSelector("[data-testid='splash']", { state: "detached" });
      await page.waitForFunction(composerFocused);
      await page.keyboard.type("hello");
      expectEqual(await page.getByRole("textbox", { name: "Message" }).inputValue(), "hello", "typing after reopening");
      await page.close();
    });
  }

  for (const theme of ["light", "dark"]) {
    await check(`settings (${theme}): the shortcuts to bind by hand where the desktop forbids global keys`, async () => {
      const page = await open({
        theme,
        viewport: { width: 1000, height: 700 },
        replies: {
          auth_status: account("Ada"),
          get_config: { ...record(theme), onboarded: true },
          platform_info: { os: "linux", hotkey_in_app: false, wayland: true },
          fetch_usage: account("Ada").usage,
        },
      });
      await page.waitForSelector("[data-testid='splash']", { state: "detached" });
      await page.getByRole("tab", { name: "Settings" }).click();
      await page.getByRole("button", { name: "Shortcuts", exact: true }).click();
      await page.getByText("kivo --trigger").waitFor();
      await shoot(page, `settings-shortcuts-manual-${theme}.png`);
      await focusRings(page, [[page.getByRole("button", { name: "Copy command" }), "Copy command"]]);
      await page.close();
    });
  }
}
