import { describe, expect, it } from "vitest";
import { drawShadows, parseShadows, shadowLayout, type Shadow } from "./panelShadow";

describe("parseShadows", () => {
  it.each([
    ["none", []],
    ["rgba(0, 0, 0, 0.35) 0px 2px 12px 0px", [{ color: "rgba(0, 0, 0, 0.35)", x: 0, y: 2, blur: 12, spread: 0 }]],
    // The order Chromium and WebKit compute, the colour first; commas inside it separate nothing.
    [
      "rgba(150, 60, 100, 0.1) 0px 6px 20px 0px, rgba(120, 50, 80, 0.07) 0px 1px 3px 0px",
      [
        { color: "rgba(150, 60, 100, 0.1)", x: 0, y: 6, blur: 20, spread: 0 },
        { color: "rgba(120, 50, 80, 0.07)", x: 0, y: 1, blur: 3, spread: 0 },
      ],
    ],
    // The colour last, negative offsets, a spread, no blur.
    ["-3px 4px 5px 2px #00000047, 1px 1px #fff", [
      { color: "#00000047", x: -3, y: 4, blur: 5, spread: 2 },
      { color: "#fff", x: 1, y: 1, blur: 0, spread: 0 },
    ]],
    // An inset shadow is the panel's own: not drawn outside it.
    ["rgb(0, 0, 0) 0px 2px 12px 0px, rgba(255, 253, 252, 0.9) 0px 1px 0px 0px inset", [{ color: "rgb(0, 0, 0)", x: 0, y: 2, blur: 12, spread: 0 }]],
  ] as [string, Shadow[]][])("%s", (computed, shadows) => {
    expect(parseShadows(computed)).toEqual(shadows);
  });
});

describe("shadowLayout", () => {
  it("reaches as far as the furthest shadow and puts the stretched middle past the corners' blur", () => {
    const shadows = parseShadows("rgba(0, 0, 0, 0.1) 0px 6px 20px 0px, rgba(0, 0, 0, 0.35) 0px 2px 12px 0px");
    // 1.5 × 20 + 6: three deviations of the larger blur, and its offset.
    expect(shadowLayout(shadows, 18)).toEqual({ margin: 36, slice: 90, size: 182 });
    expect(shadowLayout(parseShadows("#000 0px 0px 0px 4px"), 10)).toEqual({ margin: 4, slice: 18, size: 38 });
    expect(shadowLayout([], 18)).toEqual({ margin: 0, slice: 18, size: 38 });
  });
});

// A canvas context that notes each fill: the path's rounded box in CSS pixels, and the state it was
// filled with.
function recordingCanvas() {
  const fills: { box: number[]; shadowColor: string; shadowBlur: number; shadowOffsetX: number; shadowOffsetY: number; operation: string; scale: number }[] = [];
  const stack: object[] = [];
  const g = {
    shadowColor: "",
    shadowBlur: 0,
    shadowOffsetX: 0,
    shadowOffsetY: 0,
    globalCompositeOperation: "source-over",
    factor: 1,
    box: [] as number[],
    scale(s: number) {
      g.factor *= s;
    },
    save() {
      stack.push({ ...g });
    },
    restore() {
      Object.assign(g, stack.pop());
    },
    beginPath() {
      g.box = [];
    },
    roundRect(...box: number[]) {
      g.box = box;
    },
    fill() {
      fills.push({ box: g.box, shadowColor: g.shadowColor, shadowBlur: g.shadowBlur, shadowOffsetX: g.shadowOffsetX, shadowOffsetY: g.shadowOffsetY, operation: g.globalCompositeOperation, scale: g.factor });
    },
  };
  const canvas = { width: 0, height: 0, getContext: () => g } as unknown as HTMLCanvasElement;
  return { canvas, fills };
}

describe("drawShadows", () => {
  it.each([1, 1.5, 2])("puts each shadow where the box shadow falls, at %s device pixels a CSS pixel", (scale) => {
    const shadows = parseShadows("rgba(0, 0, 0, 0.1) 0px 6px 20px 0px, #000 -2px 1px 3px 4px");
    const layout = shadowLayout(shadows, 18);
    const { canvas, fills } = recordingCanvas();
    expect(drawShadows(canvas, shadows, 18, layout, scale)).toBe(true);
    expect(canvas.width).toBe(Math.ceil(layout.size * scale));
    const side = layout.size - 2 * layout.margin;
    shadows.forEach((s, i) => {
      const fill = fills[i];
      // Canvas shadows are in device pixels: the blur, and the offset that brings the shape's shadow
      // from where it was drawn (off the canvas) to the box's place, moved by the shadow's own offset.
      expect(fill.shadowColor).toBe(s.color);
      expect(fill.shadowBlur).toBeCloseTo(s.blur * scale);
      const [x, y, w, h, r] = fill.box;
      expect(x * scale + fill.shadowOffsetX).toBeCloseTo((layout.margin - s.spread + s.x) * scale);
      expect(y * scale + fill.shadowOffsetY).toBeCloseTo((layout.margin - s.spread + s.y) * scale);
      expect(x + w).toBeLessThan(0);
      expect([w, h, r]).toEqual([side + 2 * s.spread, side + 2 * s.spread, 18 + s.spread]);
    });
    // Then the box itself is cut out: a box shadow never shows under its box.
    expect(fills.at(-1)).toMatchObject({ box: [layout.margin, layout.margin, side, side, 18], operation: "destination-out" });
    expect(fills).toHaveLength(shadows.length + 1);
  });
});
