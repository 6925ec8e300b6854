// Arrow keys in a group of options with a single Tab stop (tabs, a radio group): which option a key moves
// to. The arrows wrap around at the ends; Home and End go to the first and the last option.
export type Orientation = "horizontal" | "vertical" | "both";

const NEXT: Record<Orientation, readonly string[]> = {
  horizontal: ["ArrowRight"],
  vertical: ["ArrowDown"],
  both: ["ArrowRight", "ArrowDown"],
};
const PREVIOUS: Record<Orientation, readonly string[]> = {
  horizontal: ["ArrowLeft"],
  vertical: ["ArrowUp"],
  both: ["ArrowLeft", "ArrowUp"],
};

// The index the key moves to from `index` among `count` options, or null when the key does not move.
export function rovingIndex(key: string, index: number, count: number, orientation: Orientation): number | null {
  if (count <= 0) return null;
  if (NEXT[orientation].includes(key)) return (index + 1) % count;
  if (PREVIOUS[orientation].includes(key)) return (index - 1 + count) % count;
  if (key === "Home") return 0;
  if (key === "End") return count - 1;
  return null;
}
