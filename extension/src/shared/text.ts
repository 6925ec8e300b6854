// Texts a page controls (names, values, addresses, titles, option labels) as kivo's model reads them: on
// one line, and unable to pass for a ref. The snapshot is one element per line and a ref is "[e12]" at the
// start of a line, so a page that could break a line or write a ref could make up elements of its own.

/** White space, control characters (C0, DEL, C1) and the line and paragraph separators. */
const BREAKS = /[\s\u0000-\u001f\u007f-\u009f\u200b]+/g;

/** An opening bracket that a ref could follow ("[e12", "[ E 3", their full-width forms). */
const REF_OPENING = /[[\uff3b](?=\s*[eE\uff45\uff25]\s*[0-9\uff10-\uff19])/g;

/** The text on one line: every run of white space, control characters and separators becomes one space. */
export function oneLine(text: string): string {
  return text.replace(BREAKS, " ").trim();
}

/** `oneLine`, with each bracket that would open a ref turned into a parenthesis. */
export function pageLine(text: string): string {
  return oneLine(text).replace(REF_OPENING, "(");
}

/** An address on one line, with a bracket that would open a ref percent-encoded (the address stays the same). */
export function pageAddress(url: string): string {
  return oneLine(url).replace(REF_OPENING, (bracket) => (bracket === "[" ? "%5B" : "%EF%BC%BB"));
}
