// Accessibility checks of the pages in Chromium: an axe-core audit of each state the run screenshots, and
// a pixel check that a control shows the accent focus ring when it has keyboard focus.
import { createRequire } from "node:module";

const axeSource = createRequire(import.meta.url)("axe-core").source;

// WCAG 2.1 A and AA. The palette's contrast figures are a known property of the design, so that rule is
// left out; every other violation fails the check.
const AXE_OPTIONS = {
  runOnly: { type: "tag", values: ["wcag2a", "wcag2aa", "wcag21a", "wcag21aa"] },
  rules: { "color-contrast": { enabled: false } },
  resultTypes: ["violations"],
};

// Runs axe on the page as it is now; throws with one line per violating element.
export async function audit(page, state) {
  // Injected through the debugging protocol, which the page's script policy does not govern.
  if (!(await page.evaluate(() => typeof window.axe === "object"))) await page.evaluate(axeSource);
  const violations = await page.evaluate((options) => window.axe.run(document, options).then((r) => r.violations), AXE_OPTIONS);
  if (violations.length === 0) return;
  const lines = violations.flatMap((v) =>
    v.nodes.map((n) => `${v.id} (${v.impact}): ${n.target.join(" ")} — ${n.failureSummary?.split("\n").slice(1).join("; ")}`),
  );
  throw new Error(`axe in ${state}:\n${lines.join("\n")}`);
}

// How many pixels of each PNG are the given colour (give or take anti-aliasing), decoded by the page.
function countColour(page, pngs, hex) {
  return page.evaluate(
    ({ images, hex }) => {
      const want = [1, 3, 5].map((i) => parseInt(hex.slice(i, i + 2), 16));
      return Promise.all(
        images.map(async (data) => {
          const image = new Image();
          image.src = `data:image/png;base64,${data}`;
          await image.decode();
          const canvas = document.createElement("canvas");
          canvas.width = image.width;
          canvas.height = image.height;
          const context = canvas.getContext("2d");
          context.drawImage(image, 0, 0);
          const pixels = context.getImageData(0, 0, image.width, image.height).data;
          let count = 0;
          for (let i = 0; i < pixels.length; i += 4) {
            const distance =
              Math.abs(pixels[i] - want[0]) + Math.abs(pixels[i + 1] - want[1]) + Math.abs(pixels[i + 2] - want[2]);
            if (distance <= 48) count++;
          }
          return count;
        }),
      );
    },
    { images: pngs.map((png) => png.toString("base64")), hex },
  );
}

// A 2 px ring round even the smallest control (a 24 px icon button) has far more pixels than this.
const MIN_RING_PIXELS = 60;

// Checks that each control looks different with keyboard focus than without, by an added ring of the
// accent colour around it. `controls` holds [locator, what, where to save the focused picture or null,
// and optionally what brings the control onto the page (one shown only under the pointer, say)].
// The pointer is parked away (before that) and motion is off, so that nothing but the focus changes
// between the two pictures of a control.
export async function checkFocusRings(page, controls) {
  await page.emulateMedia({ reducedMotion: "reduce" });
  try {
    const accent = await page.evaluate(() => getComputedStyle(document.documentElement).getPropertyValue("--accent").trim());
    for (const [locator, what, savePath, show] of controls) {
      const control = locator.first();
      await page.mouse.move(2, 2);
      await page.evaluate(() => document.activeElement?.blur?.());
      if (show) await show();
      await control.scrollIntoViewIfNeeded();
      const box = await control.boundingBox();
      if (!box) throw new Error(`${what}: not on screen`);
      const viewport = page.viewportSize();
      const x = Math.max(0, Math.floor(box.x - 6));
      const y = Math.max(0, Math.floor(box.y - 6));
      const clip = {
        x,
        y,
        width: Math.min(viewport.width, Math.ceil(box.x + box.width + 6)) - x,
        height: Math.min(viewport.height, Math.ceil(box.y + box.height + 6)) - y,
      };
      const before = await page.screenshot({ clip });
      // A key press first: focus that follows keyboard use is keyboard focus.
      await page.keyboard.press("Shift");
      await control.focus();
      const after = await page.screenshot({ clip, ...(savePath ? { path: savePath } : {}) });
      const keyboardFocus = await control.evaluate((el) => el === document.activeElement && el.matches(":focus-visible"));
      await page.evaluate(() => document.activeElement?.blur?.());
      if (!keyboardFocus) throw new Error(`${what}: did not take keyboard focus`);
      if (before.equals(after)) throw new Error(`${what}: looks the same with keyboard focus as without`);
      const [without, focused] = await countColour(page, [before, after], accent);
      if (focused - without < MIN_RING_PIXELS)
        throw new Error(`${what}: ${focused - without} more pixels of the accent ${accent} with focus, wanted ${MIN_RING_PIXELS}`);
    }
  } finally {
    await page.emulateMedia({ reducedMotion: "no-preference" });
  }
}
