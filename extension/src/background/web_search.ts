// The address of a web search: the query with the search operators added, for Google (the default),
// Bing or DuckDuckGo.
import { ActionError } from "../shared/errors";
import { optionalText, optionalTextList, requireText, type Params } from "../shared/params";

const ENGINES: Record<string, string> = {
  google: "https://www.google.com/search",
  bing: "https://www.bing.com/search",
  duckduckgo: "https://html.duckduckgo.com/html/",
};

const DATE = /^\d{4}(-\d{1,2}(-\d{1,2})?)?$/;

/** A term as an operator value: quoted when it holds white space, inner quotes dropped. */
function term(value: string): string {
  const cleaned = value.replace(/"/g, "").trim().replace(/\s+/g, " ");
  return /\s/.test(cleaned) ? `"${cleaned}"` : cleaned;
}

/** The full query text, with the operator fields written as the engines read them. */
export function searchQuery(params: Params): string {
  const parts = [requireText(params, "query", "web_search").trim()];
  const exact = optionalText(params, "exact")?.replace(/"/g, "").trim();
  if (exact) parts.push(`"${exact}"`);
  for (const field of ["site", "filetype", "intitle", "inurl", "intext"]) {
    const value = optionalText(params, field)?.trim();
    if (value) parts.push(`${field}:${term(value)}`);
  }
  const or = (optionalTextList(params, "or") ?? []).map((value) => value.trim()).filter(Boolean);
  if (or.length === 1) parts.push(term(or[0]));
  else if (or.length > 1) parts.push(`(${or.map(term).join(" OR ")})`);
  for (const value of optionalTextList(params, "exclude") ?? []) {
    if (value.trim()) parts.push(`-${term(value)}`);
  }
  for (const field of ["after", "before"]) {
    const value = optionalText(params, field)?.trim();
    if (!value) continue;
    if (!DATE.test(value)) throw new ActionError(`"${field}" must be a date such as 2024-01-31`);
    parts.push(`${field}:${value}`);
  }
  return parts.join(" ");
}

export function searchUrl(params: Params): { url: string; query: string } {
  const engine = (optionalText(params, "engine") ?? "google").trim().toLowerCase() || "google";
  const base = ENGINES[engine];
  if (!base) throw new ActionError('"engine" must be "bing" or "duckduckgo" (or left out for Google)');
  const query = searchQuery(params);
  return { url: `${base}?${new URLSearchParams({ q: query }).toString()}`, query };
}
