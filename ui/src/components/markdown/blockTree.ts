// A block of rendered Markdown as a list of elements and texts that the page builds with DOM calls, without
// parsing HTML or running the sanitizer: for a block of Markdown without raw HTML, the parser's output is
// a few kinds of elements with escaped text between them, and the sanitizer walking each of its nodes is
// most of what putting an answer in place costs where scripts run without their optimizing compilers.
//
// The worker turns a block's HTML into a tree where it holds nothing but that (and what an HTML parser
// would build from it is plain to see); anything else stays HTML and goes through the sanitizer. The page
// builds the tree with its own table of elements and attributes: a text only ever becomes a text node, so
// nothing the model wrote can become markup, whatever the tree holds.

// The tree, flat: an element's number in ELEMENTS opens it, an object right after gives its attributes,
// CLOSE closes the element last opened, and a string is a text.
export type BlockTree = (number | string | Record<string, string>)[];
export const CLOSE = -1;

type Kind = "block" | "inline" | "item" | "table" | "row" | "cell";

interface ElementRule {
  name: string;
  kind: Kind;
  attributes: readonly string[];
}

export const ELEMENTS: readonly ElementRule[] = [
  { name: "p", kind: "block", attributes: [] },
  { name: "h1", kind: "block", attributes: [] },
  { name: "h2", kind: "block", attributes: [] },
  { name: "h3", kind: "block", attributes: [] },
  { name: "h4", kind: "block", attributes: [] },
  { name: "h5", kind: "block", attributes: [] },
  { name: "h6", kind: "block", attributes: [] },
  { name: "blockquote", kind: "block", attributes: [] },
  { name: "pre", kind: "block", attributes: ["tabindex"] },
  { name: "hr", kind: "block", attributes: [] },
  { name: "ul", kind: "block", attributes: [] },
  { name: "ol", kind: "block", attributes: ["start"] },
  { name: "li", kind: "item", attributes: [] },
  { name: "table", kind: "block", attributes: [] },
  { name: "thead", kind: "table", attributes: [] },
  { name: "tbody", kind: "table", attributes: [] },
  { name: "tr", kind: "row", attributes: [] },
  { name: "th", kind: "cell", attributes: ["align"] },
  { name: "td", kind: "cell", attributes: ["align"] },
  { name: "strong", kind: "inline", attributes: [] },
  { name: "em", kind: "inline", attributes: [] },
  { name: "del", kind: "inline", attributes: [] },
  { name: "code", kind: "inline", attributes: [] },
  { name: "a", kind: "inline", attributes: ["href", "title"] },
  { name: "br", kind: "inline", attributes: [] },
];

const NUMBER = new Map(ELEMENTS.map((rule, i) => [rule.name, i]));
const VOID = new Set(["br", "hr"]);
// The sanitizer takes classes off (the parser puts the code's language in one).
const DROPPED = new Set(["class"]);

// Where each kind of element may stand, so that an HTML parser would build the same tree: a block only at
// the top, in a quote or in a list item; an item in a list; the parts of a table in their places.
function fits(kind: Kind, name: string, parent: string | null): boolean {
  switch (kind) {
    case "block":
      return parent === null || parent === "blockquote" || parent === "li";
    case "item":
      return parent === "ul" || parent === "ol";
    case "table":
      return parent === "table";
    case "row":
      return parent === "thead" || parent === "tbody";
    case "cell":
      return parent === "tr";
    case "inline":
      // Not among the parts of a list or a table, where a parser moves what does not belong; a link
      // inside a link closes the first.
      return !holdsOnlyParts(parent) && !(name === "a" && parent === "a");
  }
}

function holdsOnlyParts(name: string | null): boolean {
  return name === "ul" || name === "ol" || name === "table" || name === "thead" || name === "tbody" || name === "tr";
}

const ENTITIES: Record<string, string> = { amp: "&", lt: "<", gt: ">", quot: '"', "#39": "'" };
const ENTITY = /&([^;&<>]*);?/g;

// Text with the parser's escapes resolved; null where it holds a reference other than those (an HTML
// parser knows thousands) or characters a parser drops or changes.
function unescaped(text: string): string | null {
  if (/[\0\r]/.test(text)) return null;
  if (!text.includes("&")) return text;
  let bad = false;
  const result = text.replace(ENTITY, (match, name: string) => {
    const char = match.endsWith(";") ? ENTITIES[name] : undefined;
    if (char === undefined) bad = true;
    return char ?? "";
  });
  return bad ? null : result;
}

const TAG = /<(\/?)([a-z][a-z0-9]*)((?: [a-z-]+="[^"<>]*")*)>/y;
const ATTRIBUTE = / ([a-z-]+)="([^"<>]*)"/g;

// The tree of one block's HTML, as the parser made it; null where it holds anything else.
export function blockTree(html: string): BlockTree | null {
  const tree: BlockTree = [];
  const open: string[] = [];
  let at = 0;
  while (at < html.length) {
    if (html[at] !== "<") {
      let end = html.indexOf("<", at);
      if (end < 0) end = html.length;
      const text = unescaped(html.slice(at, end));
      const parent = open.at(-1) ?? null;
      if (text === null) return null;
      // Only white space between the parts of a list or a table (a parser moves other text out of a
      // table), and none in a code block outside its code element (a parser drops a line break there).
      if (holdsOnlyParts(parent) && !/^[ \t\n]*$/.test(text)) return null;
      if (parent === "pre") return null;
      tree.push(text);
      at = end;
      continue;
    }
    TAG.lastIndex = at;
    const match = TAG.exec(html);
    if (!match) return null;
    at = TAG.lastIndex;
    const [, closing, name, attributeText] = match;
    const number = NUMBER.get(name);
    if (number === undefined) return null;
    if (closing) {
      if (attributeText || open.pop() !== name) return null;
      tree.push(CLOSE);
      continue;
    }
    const rule = ELEMENTS[number];
    if (!fits(rule.kind, name, open.at(-1) ?? null)) return null;
    tree.push(number);
    if (attributeText) {
      const attributes: Record<string, string> = {};
      for (const [, attribute, raw] of attributeText.matchAll(ATTRIBUTE)) {
        if (DROPPED.has(attribute)) continue;
        const value = unescaped(raw);
        if (value === null || !rule.attributes.includes(attribute) || attribute in attributes) return null;
        attributes[attribute] = value;
      }
      if (Object.keys(attributes).length > 0) tree.push(attributes);
    }
    if (VOID.has(name)) tree.push(CLOSE);
    else open.push(name);
  }
  return open.length === 0 ? tree : null;
}

// The nodes of a tree, built in `doc`. Only the elements of ELEMENTS are made, with only their attributes
// and only where `validAttribute` lets the value pass (the sanitizer's rules for links); throws on
// anything else.
export function buildBlock(
  tree: BlockTree,
  doc: Document,
  validAttribute: (element: string, name: string, value: string) => boolean,
): Node[] {
  const top: Node[] = [];
  const open: Element[] = [];
  let last: Element | null = null; // the element just opened, which attributes go to
  for (const item of tree) {
    if (typeof item === "string") {
      const text = doc.createTextNode(item);
      if (open.length > 0) open[open.length - 1].appendChild(text);
      else top.push(text);
      last = null;
    } else if (item === CLOSE) {
      if (!open.pop()) throw new Error("a tree closes more than it opened");
      last = null;
    } else if (typeof item === "number") {
      const rule = ELEMENTS[item];
      if (!rule) throw new Error("no such element in a tree");
      const element = doc.createElement(rule.name);
      if (open.length > 0) open[open.length - 1].appendChild(element);
      else top.push(element);
      open.push(element);
      last = element;
    } else {
      const rule = last ? ELEMENTS[NUMBER.get(last.localName)!] : undefined;
      if (!last || !rule || typeof item !== "object" || Array.isArray(item)) throw new Error("attributes out of place");
      for (const [name, value] of Object.entries(item)) {
        if (!rule.attributes.includes(name) || typeof value !== "string") throw new Error("no such attribute");
        // Trimmed, as the sanitizer does.
        const trimmed = value.trim();
        if (validAttribute(rule.name, name, trimmed)) last.setAttribute(name, trimmed);
      }
      last = null;
    }
  }
  if (open.length > 0) throw new Error("a tree leaves elements open");
  return top;
}
