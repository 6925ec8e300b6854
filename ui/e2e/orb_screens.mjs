// The orb window's page in Chromium, in both themes: its bubbles for one, three and four runs, the card of
// a run waiting for permission, the pinned card of a working run and the card of a stopped run pinned by
// the keyboard. The viewport plays the orb window,
// which the native side sizes to 108 × (84 × runs + 24), enlarged to the size the page asks for its card.
const step = (text, ok = true) => ({ text, ok });

const RUNS = {
  tidy: {
    id: "run-tidy",
    title: "Organize my Downloads folder",
    phase: "running",
    step: 3,
    activity: "Moving report.pdf",
    steps: [step("Listed /home/ada/Downloads"), step("Read notes.txt"), step("Created Documents"), step("Moved report.pdf → Documents")],
    confirm: null,
  },
  think: { id: "run-think", title: "Summarize the meeting notes", phase: "running", step: 1, activity: "Thinking", steps: [step("Read minutes.md")], confirm: null },
  screen: { id: "run-screen", title: "Fill in the expense form", phase: "waiting", step: 2, activity: null, steps: [step("Opened the form")], confirm: null },
  done: { id: "run-done", title: "Rename the holiday photos", phase: "done", step: null, activity: null, steps: [step("Renamed 24 files")], confirm: null },
  error: { id: "run-error", title: "Update the budget workbook", phase: "error", step: null, activity: null, steps: [step("Opened budget.xlsx", false)], confirm: null },
  dupes: {
    id: "run-dupes",
    title: "Delete duplicates",
    phase: "confirm",
    step: 2,
    activity: null,
    steps: [step("Searched /home/ada/Pictures"), step("Compared 3 pairs")],
    confirm: { id: "c1", description: "Delete 3 duplicate files in /home/ada/Pictures?" },
  },
};

const REPLIES = {
  orb_set_expanded: null,
  orb_focus: null,
  agent_cancel: null,
  agent_confirm: null,
  "plugin:window|start_dragging": null,
};

export async function orbScreens({ open, check, expectEqual, shoot, focusRings }) {
  const calls = (page, cmd) =>
    page.evaluate((c) => window.__KIVO_FAKE__.calls.filter((x) => x.cmd === c).map((x) => x.args), cmd);

  async function openOrb(theme) {
    const page = await open({ label: "orb", theme, viewport: { width: 108, height: 96 }, replies: REPLIES });
    await page.waitForFunction(() =>
      window.__KIVO_FAKE__.calls.some((c) => c.cmd === "plugin:event|listen" && c.args.event === "runs:changed"),
    );
    await page.waitForFunction((t) => document.documentElement.getAttribute("data-theme") === t, theme);
    return page;
  }

  // Sends the run list and sizes the viewport as the native side sizes the window: the base for the runs,
  // enlarged to the last size the page asked for and has not released.
  async function showRuns(page, runs) {
    await page.evaluate((list) => window.__KIVO_FAKE__.emit("runs:changed", list), runs);
    await fitWindow(page, runs.length);
  }
  async function fitWindow(page, count) {
    await page.waitForTimeout(50);
    const asked = (await calls(page, "orb_set_expanded")).at(-1);
    const width = Math.max(108, asked?.width ?? 0);
    const height = Math.max(84 * count + 24, asked?.height ?? 0);
    await page.setViewportSize({ width, height });
    await page.waitForTimeout(450); // the card has grown and its parts have risen into place
    return { width, height };
  }

  const bubbles = (page) =>
    page.$$eval("[data-testid='orb-bubble']", (els) =>
      els.map((el) => {
        const r = el.getBoundingClientRect();
        return [el.getAttribute("aria-label"), Math.round(r.left + r.width / 2), Math.round(r.top + r.height / 2)];
      }),
    );

  for (const theme of ["light", "dark"]) {
    await check(`orb (${theme}): one, three and four runs as bubbles in a column along the right edge`, async () => {
      const page = await openOrb(theme);
      expectEqual(await page.evaluate(() => document.body.className), "orb-body", "body class");
      for (const [name, runs] of [
        ["one", [RUNS.tidy]],
        ["three", [RUNS.tidy, RUNS.screen, RUNS.done]],
        ["four", [RUNS.think, RUNS.screen, RUNS.done, RUNS.error]],
      ]) {
        await showRuns(page, runs);
        // Centred in rows 84 px high under 12 px of padding, in the 108 px column.
        expectEqual(
          await bubbles(page),
          runs.map((run, i) => [run.title, 54, 12 + 84 * i + 42]),
          `${name}: bubbles`,
        );
        expectEqual(await page.$("[data-testid='orb-card']"), null, `${name}: no card`);
        await shoot(page, `orb-${name}-${theme}.png`, { omitBackground: true });
      }
      expectEqual(await calls(page, "orb_set_expanded"), [], "no size asked without a card");
      const stepShown = await page.$eval("[data-testid='orb-bubble'] .orb-step", (el) => getComputedStyle(el, "::before").content);
      expectEqual(stepShown, '"1"', "a working run's bubble shows its step");
      const page_bg = await page.evaluate(() => [getComputedStyle(document.body).backgroundColor, getComputedStyle(document.body).backgroundImage]);
      expectEqual(page_bg, ["rgba(0, 0, 0, 0)", "none"], "transparent page");
      await focusRings(page, [[page.getByRole("button", { name: RUNS.done.title }), "a run bubble"]]);

      // The keyboard alone: Tab walks the bubbles in run order, Enter on one pins its card open, and the
      // next Tab goes on into the card's buttons.
      await page.mouse.move(2, 2);
      await page.getByRole("button", { name: RUNS.think.title }).focus();
      const focusedName = () => page.evaluate(() => document.activeElement?.getAttribute("aria-label"));
      const walked = [await focusedName()];
      for (let i = 0; i < 3; i++) {
        await page.keyboard.press("Tab");
        walked.push(await focusedName());
      }
      expectEqual(walked, [RUNS.think, RUNS.screen, RUNS.done, RUNS.error].map((r) => r.title), "Tab order of the bubbles");
      await page.keyboard.press("Enter");
      await page.waitForSelector("[data-testid='orb-card']");
      expectEqual(await page.$eval("[data-testid='orb-card']", (el) => el.getAttribute("aria-label")), RUNS.error.title, "the card pinned by Enter");
      const inCard = [];
      for (let i = 0; i < 3; i++) {
        await page.keyboard.press("Tab");
        inCard.push(await focusedName());
      }
      expectEqual(inCard, ["Unpin", "Open in kivo", "Stop run"], "Tab into the card");
      await page.evaluate(() => document.activeElement?.blur?.());
      await fitWindow(page, 4);
      await shoot(page, `orb-card-error-${theme}.png`, { omitBackground: true });
      await page.close();
    });

    await check(`orb (${theme}): a confirmation opens the card with Allow and Deny, answered from the orb`, async () => {
      const page = await openOrb(theme);
      await showRuns(page, [RUNS.tidy, RUNS.dupes]);
      const card = await page.$eval("[data-testid='orb-card']", (el) => {
        const r = el.getBoundingClientRect();
        const content = el.querySelector(".orb-card-content");
        return {
          title: el.getAttribute("aria-label"),
          box: [r.left, r.top, r.right, r.bottom].map(Math.round),
          content: content.scrollHeight,
          alert: el.hasAttribute("data-alert"),
        };
      });
      const asked = await calls(page, "orb_set_expanded");
      const wanted = Math.min(Math.max(Math.ceil(card.content) + 16, 132), 640);
      expectEqual(asked, [{ width: 456, height: wanted }], "the window asked for the card, once");
      const view = page.viewportSize();
      // The card (with its margins) fills the space the window was asked for, left of the column.
      expectEqual(card.box, [10, 8, view.width - 108 - 2, wanted - 8], "card box");
      expectEqual([card.title, card.alert], [RUNS.dupes.title, true], "the card of the run that asks, pulsing");
      await shoot(page, `orb-confirm-${theme}.png`, { omitBackground: true });
      await focusRings(page, [
        [page.getByRole("button", { name: "Allow" }), "orb Allow"],
        [page.getByRole("button", { name: "Deny" }), "orb Deny"],
        [page.getByRole("button", { name: "Stop run" }), "orb Stop run"],
        [page.getByRole("button", { name: "Pin open" }), "orb Pin open"],
      ]);
      await page.getByRole("button", { name: "Allow" }).click();
      expectEqual(await calls(page, "agent_confirm"), [{ runId: "run-dupes", id: "c1", approved: true }], "agent_confirm");

      // Answered: the card closes, and once it has, the window's size is released.
      await showRuns(page, [RUNS.tidy, { ...RUNS.dupes, phase: "running", activity: "Deleting", confirm: null }]);
      await page.waitForSelector("[data-testid='orb-card']", { state: "detached" });
      await page.waitForFunction(() => {
        const sizes = window.__KIVO_FAKE__.calls.filter((c) => c.cmd === "orb_set_expanded");
        return sizes.at(-1)?.args.width === null;
      });
      expectEqual((await calls(page, "orb_set_expanded")).at(-1), { width: null, height: null }, "size released");
      await page.close();
    });

    await check(`orb (${theme}): the pinned card of a working run, with its steps, activity and grip`, async () => {
      const page = await openOrb(theme);
      await showRuns(page, [RUNS.tidy, RUNS.screen, RUNS.done]);
      await page.getByRole("button", { name: RUNS.tidy.title }).click();
      await fitWindow(page, 3);
      await page.mouse.move(20, 250);
      const shown = await page.$eval("[data-testid='orb-card']", (el) => [
        el.getAttribute("aria-label"),
        [...el.querySelectorAll("[data-testid='orb-step']")].map((s) => s.textContent),
        el.querySelector("[data-testid='orb-activity']")?.textContent,
        !!el.querySelector("[data-testid='orb-grip']"),
      ]);
      expectEqual(
        shown,
        [RUNS.tidy.title, RUNS.tidy.steps.map((s) => s.text), "Moving report.pdf#3", true],
        "the pinned card",
      );
      await shoot(page, `orb-card-${theme}.png`, { omitBackground: true });
      await focusRings(page, [
        [page.getByRole("button", { name: "Unpin" }), "orb Unpin"],
        [page.getByRole("button", { name: "Open in kivo" }), "orb Open in kivo"],
      ]);
      await page.getByRole("button", { name: "Open in kivo" }).click();
      await page.getByRole("button", { name: "Stop run" }).click();
      expectEqual(
        [await calls(page, "orb_focus"), await calls(page, "agent_cancel")],
        [[{ runId: "run-tidy" }], [{ runId: "run-tidy" }]],
        "open and stop",
      );

      // The grip widens the card to the left and lengthens it downwards; the requests follow.
      const grip = await page.$eval("[data-testid='orb-grip']", (el) => {
        const r = el.getBoundingClientRect();
        return [r.left + r.width / 2, r.top + r.height / 2];
      });
      await page.mouse.move(grip[0], grip[1]);
      await page.mouse.down();
      await page.mouse.move(grip[0] - 60, grip[1] + 40, { steps: 4 });
      await page.mouse.up();
      // The request follows once the card has been laid out at its new size (a resize observer's report).
      await page
        .waitForFunction(
          (width) => window.__KIVO_FAKE__.calls.filter((c) => c.cmd === "orb_set_expanded").at(-1)?.args.width === width,
          456 + 60,
          { timeout: 5000 },
        )
        .catch(() => {});
      const asked = await calls(page, "orb_set_expanded");
      expectEqual(asked.at(-1).width, 456 + 60, "the width asked after widening the card by 60 px");
      await page.close();
    });

    await check(`orb (${theme}): reduced motion stills the bubbles and the card`, async () => {
      const page = await openOrb(theme);
      await page.emulateMedia({ reducedMotion: "reduce" });
      await showRuns(page, [RUNS.tidy, RUNS.screen, RUNS.dupes]);
      const moving = await page.evaluate(() => document.getAnimations().filter((a) => a.playState === "running").length);
      expectEqual(moving, 0, "running animations");
      await page.close();
    });
  }
}
