// The popover panels' drop shadows as an image. WebKitGTK without compositing paints the whole popover
// again for any change inside it (a streamed piece, a scroll, the cursor's pulse) and blurs each box
// shadow again each time: the panel's three shadows took 40 ms and more of every frame while an answer
// streamed. The same shadows, drawn once on a canvas and shown as the nine parts of a border image behind
// the panel, cost a copy. The panel keeps its inset highlight, which has no blur.
import { useEffect, useState, type CSSProperties, type RefObject } from "react";

// The panels' radius and drop shadows, as the popover's PANEL class has them.
export const PANEL_RADIUS = 18;
export const PANEL_SHADOWS = "var(--glow), 0 2px 12px rgba(0, 0, 0, 0.35)";

export interface Shadow {
  color: string;
  x: number;
  y: number;
  blur: number;
  spread: number;
}

// The outer shadows of a computed `box-shadow` ("rgba(0, 0, 0, 0.35) 0px 2px 12px 0px, …"); inset ones
// are left out.
export function parseShadows(computed: string): Shadow[] {
  const shadows: Shadow[] = [];
  // Commas inside a colour's parentheses do not separate shadows.
  for (const part of computed.split(/,(?![^(]*\))/)) {
    if (/\binset\b/.test(part)) continue;
    const color = part.match(/(?:rgba?|hsla?|color|oklch|oklab|lab|lch)\([^)]*\)|#[0-9a-f]+/i)?.[0];
    const lengths = [...part.replace(color ?? "", "").matchAll(/(-?[\d.]+)px/g)].map((m) => Number(m[1]));
    if (!color || lengths.length < 2) continue;
    const [x, y, blur = 0, spread = 0] = lengths;
    shadows.push({ color, x, y, blur, spread });
  }
  return shadows;
}

export interface ShadowLayout {
  // How far the shadows reach past the panel's edge, in CSS pixels.
  margin: number;
  // The width of each of the image's edge parts, from its outer edge (CSS pixels): past the corner and
  // past the reach of the corner's blur, so the middle of each edge is the same all along it.
  slice: number;
  // The image's side (CSS pixels): two slices and a middle of two pixels that the border image stretches.
  size: number;
}

export function shadowLayout(shadows: Shadow[], radius: number): ShadowLayout {
  // A blur of radius b is a Gaussian of deviation b / 2, which fades out within three deviations.
  const reach = (s: Shadow) => 1.5 * s.blur + Math.max(Math.abs(s.x), Math.abs(s.y)) + Math.max(0, s.spread);
  const margin = Math.ceil(Math.max(0, ...shadows.map(reach)));
  const slice = 2 * margin + radius;
  return { margin, slice, size: 2 * slice + 2 };
}

// Draws the shadows of a rounded box of the given radius on the canvas (sized to the layout at `scale`
// device pixels a CSS pixel) and cuts the box out of them, as a box shadow is never drawn under its box.
export function drawShadows(canvas: HTMLCanvasElement, shadows: Shadow[], radius: number, layout: ShadowLayout, scale: number): boolean {
  canvas.width = canvas.height = Math.ceil(layout.size * scale);
  const g = canvas.getContext("2d");
  if (!g) return false;
  g.scale(scale, scale);
  const box = layout.size - 2 * layout.margin;
  // Each box is drawn off the canvas and only its shadow, offset back, falls on it. A canvas shadow's
  // blur and its offsets are in device pixels, a box shadow's in CSS pixels.
  const away = layout.size + 100;
  for (const s of shadows) {
    g.save();
    g.shadowColor = s.color;
    g.shadowBlur = s.blur * scale;
    g.shadowOffsetX = (s.x + away) * scale;
    g.shadowOffsetY = s.y * scale;
    g.beginPath();
    g.roundRect(layout.margin - s.spread - away, layout.margin - s.spread, box + 2 * s.spread, box + 2 * s.spread, Math.max(0, radius + s.spread));
    g.fill();
    g.restore();
  }
  g.globalCompositeOperation = "destination-out";
  g.beginPath();
  g.roundRect(layout.margin, layout.margin, box, box, radius);
  g.fill();
  return true;
}

// The style of an element that shows the shadows behind the panel (placed in the panel's box, before it),
// or null where the page has no canvas or the panel is too small for the image's corners: the panel then
// keeps its box shadows. Drawn again when the palette changes (the theme setting or the system's
// preference).
export function usePanelShadow(panel: RefObject<HTMLElement | null>, shadow: string, radius: number): CSSProperties | null {
  const [style, setStyle] = useState<CSSProperties | null>(null);
  useEffect(() => {
    if (typeof CanvasRenderingContext2D === "undefined" || typeof CanvasRenderingContext2D.prototype.roundRect !== "function") return;
    const draw = () => {
      const probe = document.createElement("div");
      probe.style.cssText = "position: absolute; visibility: hidden; pointer-events: none";
      probe.style.boxShadow = shadow;
      document.body.append(probe);
      const shadows = parseShadows(getComputedStyle(probe).boxShadow);
      probe.remove();
      const layout = shadowLayout(shadows, radius);
      const scale = window.devicePixelRatio || 1;
      const canvas = document.createElement("canvas");
      const box = panel.current;
      const side = box ? Math.min(box.offsetWidth, box.offsetHeight) : 0;
      if (shadows.length === 0 || 2 * layout.slice > side + 2 * layout.margin || !drawShadows(canvas, shadows, radius, layout, scale)) {
        setStyle(null);
        return;
      }
      setStyle({
        position: "absolute",
        inset: -layout.margin,
        zIndex: -1,
        pointerEvents: "none",
        borderStyle: "solid",
        borderColor: "transparent",
        borderWidth: layout.slice,
        borderImage: `url(${canvas.toDataURL()}) ${layout.slice * scale} / ${layout.slice}px`,
      });
    };
    draw();
    const themes = new MutationObserver(draw);
    themes.observe(document.documentElement, { attributes: true, attributeFilter: ["data-theme"] });
    const system = window.matchMedia?.("(prefers-color-scheme: dark)");
    system?.addEventListener("change", draw);
    return () => {
      themes.disconnect();
      system?.removeEventListener("change", draw);
    };
  }, [panel, shadow, radius]);
  return style;
}
