// The popover window in Chromium, in both themes: each state it shows, in a viewport of the size the page
// asks the native side for (as the real window follows resize_popover), on a transparent page; each
// state is screenshotted and audited, and the controls show their focus ring.
const PARAGRAPH =
  "Teh quick brown fox jumpd over the lazy dog, and then it ran back across the feild before the farmer saw it.";

const ANSWER = `The quick brown fox **jumped** over the lazy dog:

- then it ran back across the *field*
- before the farmer saw it`;

const record = (text, extra = {}) => ({ text, error: null, supports_replace: true, office_app: null, ...extra });

export async function popoverScreens({ open, check, expectEqual, shoot, focusRings }) {
  const fake = (page, fn, ...args) => page.evaluate(fn, ...args);
  const emit = (page, event, payload = null) =>
    fake(page, ([e, p]) => window.__KIVO_FAKE__.emit(e, p), [event, payload]);
  const send = (page, message) => fake(page, (m) => window.__KIVO_FAKE__.send("run_text_action", m), message);
  const calls = (page, cmd) =>
    fake(page, (c) => window.__KIVO_FAKE__.calls.filter((x) => x.cmd === c).map((x) => x.args), cmd);
  // The viewport takes the size last asked for, as the real window does.
  const fit = async (page) => {
    await page.waitForTimeout(50);
    const sizes = await calls(page, "resize_popover");
    const last = sizes[sizes.length - 1];
    if (last) await page.setViewportSize({ width: Math.round(last.width), height: Math.round(last.height) });
    await page.waitForTimeout(350); // the panels' cross-fade has ended
    return last ? [last.width, last.height] : null;
  };
  const openPopover = (theme, selection, replies = {}) =>
    open({
      label: "popover",
      theme,
      viewport: { width: 380, height: 152 },
      replies: {
        get_selection: selection,
        resize_popover: null,
        hide_popover: null,
        spawn_agent: "run-1",
        copy_result: null,
        begin_popover_drag: null,
        "plugin:window|start_dragging": null,
        run_text_action: { __pending__: true },
        ...replies,
      },
    });
  const transparentBody = (page) =>
    page.evaluate(() => {
      const s = getComputedStyle(document.body);
      return [document.body.className, s.backgroundColor, s.backgroundImage];
    });

  for (const theme of ["light", "dark"]) {
    await check(`popover (${theme}): loading, the selection with its actions, no text, office mode, capture error`, async () => {
      const page = await openPopover(theme, { __pending__: true });
      await page.waitForSelector("text=Reading your selection…");
      expectEqual(await transparentBody(page), ["popover-body", "rgba(0, 0, 0, 0)", "none"], "body");
      expectEqual(await fit(page), [380, 152], "loading size");
      await shoot(page, `popover-loading-${theme}.png`, { omitBackground: true });

      await emit(page, "selection:new", record(PARAGRAPH));
      await page.waitForSelector("[data-testid='selection-chip']");
      expectEqual(await fit(page), [380, 202], "size with text");
      expectEqual(await page.evaluate(() => document.activeElement?.getAttribute("aria-label")), "Instruction", "focus");
      await shoot(page, `popover-compose-${theme}.png`, { omitBackground: true });
      await focusRings(page, [
        [page.getByRole("button", { name: "Improve", exact: true }), "a quick action"],
        [page.getByRole("button", { name: "Discard selection" }), "Discard selection"],
      ]);

      // Typing three lines grows the window with the input.
      await page.getByRole("textbox", { name: "Instruction" }).fill("Make it formal\nand shorter\nplease");
      const [, grown] = await fit(page);
      if (!(grown > 202 && grown <= 202 + 116)) throw new Error(`the window did not grow with the input: ${grown}`);
      await shoot(page, `popover-compose-typed-${theme}.png`, { omitBackground: true });
      await focusRings(page, [[page.getByRole("button", { name: "Run" }), "Run"]]);

      await page.getByRole("textbox", { name: "Instruction" }).fill("");
      await page.getByRole("button", { name: "Discard selection" }).click();
      expectEqual(await fit(page), [380, 116], "size without text");
      await shoot(page, `popover-no-text-${theme}.png`, { omitBackground: true });

      await emit(page, "selection:new", record("=SUM(B2:B9)", { office_app: "excel" }));
      await page.waitForFunction(() => document.querySelector("textarea")?.placeholder === "Ask kivo to edit this…");
      expectEqual(await fit(page), [380, 116], "office size");
      await shoot(page, `popover-office-${theme}.png`, { omitBackground: true });

      await emit(page, "selection:capturing");
      await emit(page, "selection:new", record("", { error: "screen control and text capture need an X11 session" }));
      await page.waitForSelector("[data-testid='capture-error']");
      await fit(page);
      await shoot(page, `popover-capture-error-${theme}.png`, { omitBackground: true });

      await page.keyboard.press("Escape");
      await page.waitForFunction(() => window.__KIVO_FAKE__.calls.some((c) => c.cmd === "hide_popover"));
      await page.close();
    });

    await check(`popover (${theme}): working, streaming, the result with its actions, an error, a cut selection`, async () => {
      const page = await openPopover(theme, record(PARAGRAPH));
      await page.waitForSelector("[data-testid='selection-chip']");
      // The quick action's hint shows inside the window, and goes when the action is clicked.
      await page.getByRole("button", { name: "Improve", exact: true }).hover();
      const hint = await page.waitForSelector("[data-testid='hint']");
      const box = await hint.boundingBox();
      const viewport = page.viewportSize();
      expectEqual(
        box.x >= 0 && box.y >= 0 && box.x + box.width <= viewport.width && box.y + box.height <= viewport.height,
        true,
        `the hint inside the ${viewport.width}×${viewport.height} window: ${JSON.stringify(box)}`,
      );
      await page.getByRole("button", { name: "Improve", exact: true }).click();
      await page.waitForSelector("[data-testid='working']");
      expectEqual(await page.isVisible("[data-testid='hint']"), false, "the hint after the click");
      expectEqual(await fit(page), [380, 128], "working size");
      await shoot(page, `popover-working-${theme}.png`, { omitBackground: true });
      await send(page, { type: "error", message: "Backend error (500): model overloaded" });
      await page.waitForSelector("[data-testid='result-error']");
      expectEqual(await fit(page), [440, 500], "result size");
      // The error toast stands below the header (Back, the action, the chip), never over it.
      const [toastTop, headerBottom] = await page.evaluate(() => [
        document.querySelector("[data-toast-type='error']")?.getBoundingClientRect().top,
        document.querySelector("[data-testid='result-top']").getBoundingClientRect().bottom,
      ]);
      expectEqual(toastTop >= headerBottom, true, `the toast (top ${toastTop}) below the header (bottom ${headerBottom})`);
      await shoot(page, `popover-result-error-${theme}.png`, { omitBackground: true });

      await page.getByRole("button", { name: "Back" }).click();
      await page.waitForSelector("[data-testid='compose']");
      await page.getByRole("button", { name: "Explain", exact: true }).click();
      await page.waitForSelector("text=Thinking…");
      await fit(page);
      await shoot(page, `popover-thinking-${theme}.png`, { omitBackground: true });
      for (const piece of ANSWER.match(/[\s\S]{1,17}/g)) await send(page, { type: "delta", text: piece });
      await page.waitForSelector(".md li");
      await shoot(page, `popover-streaming-${theme}.png`, { omitBackground: true });
      await send(page, { type: "done", full: ANSWER });
      await page.waitForFunction(() => document.activeElement?.getAttribute("aria-label") === "Follow-up");
      await page.waitForTimeout(300);
      await shoot(page, `popover-result-${theme}.png`, { omitBackground: true });
      await focusRings(page, [
        [page.getByRole("button", { name: "Copy" }), "Copy"],
        [page.getByRole("button", { name: "Regenerate" }), "Regenerate"],
        [page.getByRole("button", { name: "Insert" }), "Insert"],
        [page.getByRole("button", { name: "Back" }), "Back"],
      ]);
      await page.getByRole("button", { name: "Copy" }).click();
      await page.waitForSelector("text=Copied");
      expectEqual(await calls(page, "copy_result"), [{ text: ANSWER }], "copy_result");

      // A selection cut to 32 KB: the answer is only offered for copying.
      await emit(page, "selection:capturing");
      await emit(page, "selection:new", record("x".repeat(32768), { supports_replace: false }));
      await page.waitForSelector("[data-testid='selection-chip']");
      await page.getByRole("button", { name: "Improve", exact: true }).click();
      await page.waitForSelector("[data-testid='result']");
      await send(page, { type: "delta", text: "A long text, improved." });
      await send(page, { type: "done", full: "A long text, improved." });
      await page.waitForSelector("[data-testid='cut-note']");
      expectEqual(await page.isVisible("button:has-text('Insert')"), false, "Insert for a cut selection");
      await fit(page);
      await shoot(page, `popover-cut-${theme}.png`, { omitBackground: true });
      expectEqual(await calls(page, "apply_replacement"), [], "nothing pasted");
      await page.close();
    });
  }
}
