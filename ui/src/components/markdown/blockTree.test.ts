import DOMPurify from "dompurify";
import { describe, expect, it } from "vitest";
import { blockTree, buildBlock, CLOSE, ELEMENTS, type BlockTree } from "./blockTree";
import { SANITIZE } from "./markdownDom";
import { parseSectionBlocks } from "./parseSection";

const validAttribute = (element: string, name: string, value: string) => DOMPurify.isValidAttribute(element, name, value);

// What the page shows of some HTML: sanitized, or built from its tree.
function sanitizedHtml(html: string): string {
  const host = document.createElement("div");
  host.append(DOMPurify.sanitize(html, { ...SANITIZE, RETURN_DOM_FRAGMENT: true }) ?? "");
  return host.innerHTML;
}

function builtHtml(tree: BlockTree): string {
  const host = document.createElement("div");
  host.append(...buildBlock(tree, document, validAttribute));
  return host.innerHTML;
}

const n = (name: string) => ELEMENTS.findIndex((rule) => rule.name === name);

// Blocks of Markdown of every kind the parser makes without raw HTML.
const MARKDOWN = [
  "# One\n\n## Two *em*\n\n###### Six",
  "para one\nline two with **bold**, _em_, ~~del~~ and `a < b && c > \"d\" 'e'`",
  "- a\n- b\n  - nested `x`\n  - [link](https://example.org/a?b=1&c=2 \"T 'q' \\\"d\\\"\")\n- c",
  "1. one\n\n2. two\n\n   loose, with a second paragraph\n\n3. three",
  "7. seven\n8. eight",
  "- [x] done\n- [ ] todo",
  "> a quote\n> - with a list\n>\n> > and a quote in it",
  "```js\nlet a = 1 < 2 && \"x\";\n\n\nlet b = '&amp;';\n```",
  "    indented <code>\n    & more",
  "```\n```",
  "| left | centre | right | none |\n|:--|:-:|--:|---|\n| 1 | **2** | `3` | [4](https://four.example) |\n| a \\| pipe | | | |",
  "| only a header |\n|---|",
  "***",
  "auto https://auto.example/path?q=1&r=2 and www.example.org and mail@example.org",
  "<https://angle.example> and <mail@example.org>",
  "escaped \\*stars\\* and \\<tags\\> and \\& and &amp; and &lt;b&gt;",
  "numeric &#65; &#x42; and a bare & and AT&T",
  "a trailing hard break  \nafter it",
  "[relative](docs/a.md) [anchor](#part) [empty]() [spaces](<a b>) [bad](javascript:alert(1)) [data](data:text/html,x)",
  '[titled](https://t.example "  padded title  ")',
  "Setext\n======",
  "emoji 😀 and ünïcödé and right-to-left שלום",
];

describe("block trees", () => {
  it("show what the sanitized HTML of the same blocks shows, for the blocks they take", () => {
    let trees = 0;
    let blocks = 0;
    for (const source of MARKDOWN) {
      const { html, cuts } = parseSectionBlocks(source);
      expect(cuts).not.toBeNull();
      cuts!.forEach((end, i) => {
        const block = html.slice(i === 0 ? 0 : cuts![i - 1], end);
        blocks++;
        const tree = blockTree(block);
        if (!tree) return;
        trees++;
        expect(builtHtml(tree), block).toBe(sanitizedHtml(block));
      });
    }
    // All but the blocks with a named reference the parser passes on (an HTML parser knows thousands).
    expect(blocks - trees).toBeLessThanOrEqual(1);
    expect(blockTree(parseSectionBlocks("&copy; 2024").html)).toBeNull();
  });

  it("are not made of anything but the parser's plain elements and escaped text", () => {
    for (const html of [
      '<p><img src="x.png" alt="x"></p>\n',
      "<div>x</div>",
      '<p onclick="x()">x</p>',
      '<p><a href="x" onclick="y()">x</a></p>',
      '<p style="color: red">x</p>',
      "<p><strong><em>x</strong></em></p>",
      "<p>x",
      "x</p>",
      "<p><p>x</p></p>",
      "<p><ul><li>x</li></ul></p>",
      '<p><a href="a"><a href="b">x</a></a></p>',
      "<table>stray<tr><td>x</td></tr></table>",
      "<table><tr><td>x</td></tr></table>",
      "<ul>text<li>x</li></ul>",
      "<li>x</li>",
      "<pre>\nx</pre>",
      "<p>&copy; &nbsp x &#169;</p>",
      "<p>a & b</p>",
      "<p>nul \0 byte</p>",
      "<p><!-- comment --></p>",
      "<p>a <b> c</p>",
      "<P>x</P>",
      '<ol start="1" start="2"><li>x</li></ol>',
    ]) {
      expect(blockTree(html), html).toBeNull();
    }
  });

  it("are built from the page's own table: a text stays text, links pass the sanitizer's rules", () => {
    const built = buildBlock(
      [n("p"), '<img src=x onerror="window.pwned = 1"> &amp; <script>', n("a"), { href: "javascript:alert(1)", title: " t " }, "x", CLOSE, CLOSE],
      document,
      validAttribute,
    );
    const host = document.createElement("div");
    host.append(...built);
    expect(host.querySelector("img, script")).toBeNull();
    expect(host.querySelector("p")!.firstChild!.textContent).toBe('<img src=x onerror="window.pwned = 1"> &amp; <script>');
    expect(host.querySelector("a")!.hasAttribute("href")).toBe(false);
    expect(host.querySelector("a")!.getAttribute("title")).toBe("t");

    for (const tree of [
      [99, "x", CLOSE],
      [n("p"), { onclick: "x()" }, "x", CLOSE],
      [n("p"), { style: "color: red" }, CLOSE],
      [n("a"), { href: 1 as unknown as string }, CLOSE],
      [{ href: "https://x.example" }, "x"],
      [n("p"), "x", { title: "late" }, CLOSE],
      [n("p"), "x"],
      [CLOSE],
      [n("p"), ["nested"] as unknown as string, CLOSE],
    ] as BlockTree[]) {
      expect(() => buildBlock(tree, document, validAttribute), JSON.stringify(tree)).toThrow();
    }
    expect((window as { pwned?: number }).pwned).toBeUndefined();
  });
});
