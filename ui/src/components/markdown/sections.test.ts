import { Marked, Renderer } from "marked";
import { describe, expect, it } from "vitest";
import { parseSection, parseSectionBlocks } from "./parseSection";
import { DEPTH_MAX, linkDefinitions, SECTION_MAX, splitSections } from "./sections";

// The parser as the view had it before sections: the whole text at once.
const plain = new Renderer();
const whole = new Marked({
  gfm: true,
  breaks: true,
  async: false,
  renderer: {
    checkbox: ({ checked }) => (checked ? "☑ " : "☐ "),
    code: (token) => plain.code(token).replace(/^<pre>/, '<pre tabindex="0">'),
  },
});

const ANSWER = [
  "Title\n=====",
  "para one\nline two",
  "Sub\n---",
  "- a\n- b\n\n  continued in b\n\n- c",
  "1. one\n\n2. two\n\n3. three",
  "> quote\n> more",
  "```js\nlet a = 1;\n\n\nlet b = 2;\n```",
  "    indented code\n\n    still code",
  "| a | b |\n|---|---|\n| 1 | 2 |",
  "see [x] and [the docs][z]",
  '[x]: https://x.example "X"\n[z]: <https://z.example/docs>',
  "***",
  "<!-- a comment\n\nwith a blank line -->",
  "end *em* **strong** ~~del~~ https://auto.link",
].join("\n\n");

describe("sections", () => {
  it("cut only where a top-level block starts, so the parts render as the whole did", () => {
    // A target of one character cuts at every place the rules allow.
    const sections = splitSections(ANSWER, { target: 1, max: SECTION_MAX });
    expect(sections.length).toBeGreaterThan(8);
    expect(sections.map((s) => s.source).join("\n")).toBe(ANSWER);
    const links = linkDefinitions(ANSWER);
    const parts = sections.map((s) => parseSection(s.source, links)).join("");
    const squash = (html: string) => html.replace(/>\s+</g, "><").trim();
    expect(squash(parts)).toBe(squash(whole.parse(ANSWER) as string));
    // Small blocks stay together up to the target.
    expect(splitSections(ANSWER)).toHaveLength(1);
    expect(parseSection(ANSWER)).toBe(whole.parse(ANSWER));
  });

  it("tell the top-level blocks of a section apart only where each parses the same on its own", () => {
    const squash = (html: string) => html.replace(/>\s+</g, "><").trim();
    const shown = (html: string) => squash(new DOMParser().parseFromString(html, "text/html").body.innerHTML);
    const plainMarkdown = ANSWER.split("\n\n").filter((block) => !block.includes("<"));
    for (const source of [plainMarkdown.join("\n\n"), "one\n\n| a |\n|---|\n| b |\n\n- x\n  - y\n\n```\nz\n```"]) {
      const { html, cuts } = parseSectionBlocks(source);
      expect(html).toBe(whole.parse(source));
      expect(cuts!.at(-1)).toBe(html.length);
      const blocks = cuts!.map((end, i) => html.slice(i === 0 ? 0 : cuts![i - 1], end));
      expect(blocks.length).toBeGreaterThan(3);
      expect(blocks.map(shown).join("")).toBe(shown(html));
    }
    // Raw HTML may open an element in one block and close it in another, inline as well as on its own.
    for (const source of ["<div>\n\ninside\n\n</div>", "a <b>bold\n\nstill bold?", "<!-- note -->\n\ntext"]) {
      const { html, cuts } = parseSectionBlocks(source);
      expect(html).toBe(whole.parse(source));
      expect(cuts).toBeNull();
    }
  });

  it("text added at the end changes only the last section or adds new ones", () => {
    const long = Array.from({ length: 30 }, (_, i) => `${ANSWER}\n\n## Part ${i}\n\n${"- item\n".repeat(i)}`).join("\n\n");
    const final = splitSections(long).map((s) => s.source);
    expect(final.length).toBeGreaterThan(5);
    for (let end = 1; end < long.length; end += 97) {
      const sources = splitSections(long.slice(0, end)).map((s) => s.source);
      expect(sources.slice(0, -1)).toEqual(final.slice(0, sources.length - 1));
    }
  });

  it("cut a long code block into pieces that are each a code block of the same lines", () => {
    const code = Array.from({ length: 2000 }, (_, i) => `line ${i} ${"x".repeat(i % 50)}`).join("\n");
    const sections = splitSections(`Before\n\n\`\`\`ts\n${code}\n\`\`\`\n\nAfter`);
    const pieces = sections.filter((s) => s.source.includes("```ts"));
    expect(pieces.length).toBeGreaterThan(3);
    expect(pieces[0].continued).toBe(false);
    expect(pieces.at(-1)!.continues).toBe(false);
    expect(pieces.slice(0, -1).every((s) => s.continues)).toBe(true);
    expect(pieces.slice(1).every((s) => s.continued)).toBe(true);
    const html = pieces.map((s) => parseSection(s.source)).join("");
    const shown = new DOMParser().parseFromString(html, "text/html");
    const lines = [...shown.querySelectorAll("pre code.language-ts")].map((c) => c.textContent!.replace(/\n$/, ""));
    expect(lines.join("\n")).toBe(code);
    for (const s of sections) expect(s.source.length).toBeLessThan(SECTION_MAX + 200);
  });

  it("cut long blocks and lines, never inside a character", () => {
    const list = Array.from({ length: 3000 }, (_, i) => `- item ${i}`).join("\n");
    const lists = splitSections(list);
    expect(lists.length).toBeGreaterThan(2);
    expect(lists.every((s) => s.source.startsWith("- item"))).toBe(true);

    const line = "😀".repeat(3 * SECTION_MAX);
    const pieces = splitSections(line);
    expect(pieces.length).toBeGreaterThan(2);
    expect(pieces.map((s) => s.source).join("")).toBe(line);
    expect(pieces.every((s) => !/[\ud800-\udbff]$/.test(s.source))).toBe(true);
  });

  it("mark too deep nesting, and only the block that has it", () => {
    const deep = Array.from({ length: DEPTH_MAX + 5 }, (_, i) => "  ".repeat(i) + "- level " + i).join("\n");
    const sections = splitSections(`Intro\n\n${deep}\n\nAfter the list.`);
    expect(sections.map((s) => s.tooDeep)).toEqual([true, false]);
    expect(sections[1].source).toBe("After the list.");
    expect(splitSections(">".repeat(DEPTH_MAX) + " fine")[0].tooDeep).toBe(false);
    expect(splitSections(">".repeat(DEPTH_MAX + 1) + " deep")[0].tooDeep).toBe(true);
    expect(splitSections("```\n" + "  ".repeat(200) + "code\n```")[0].tooDeep).toBe(false);
  });
});
