import { describe, expect, it } from "vitest";
import { searchUrl } from "./web_search";

describe("the web search address", () => {
  const cases: [string, Record<string, unknown>, string, string][] = [
    ["a plain query on Google", { query: "best espresso grinder" }, "https://www.google.com/search", "best espresso grinder"],
    ["Bing", { query: "x", engine: "bing" }, "https://www.bing.com/search", "x"],
    ["DuckDuckGo, any case", { query: "x", engine: "DuckDuckGo" }, "https://html.duckduckgo.com/html/", "x"],
    [
      "every operator, quoted where it holds spaces",
      {
        query: "annual report",
        exact: "net income",
        site: "example.org",
        filetype: "pdf",
        intitle: "2023 results",
        inurl: "investors",
        intext: "dividend",
        or: ["Q3", "third quarter"],
        exclude: ["draft", "press release"],
        after: "2023-01-01",
        before: "2024-06",
      },
      "https://www.google.com/search",
      'annual report "net income" site:example.org filetype:pdf intitle:"2023 results" inurl:investors intext:dividend (Q3 OR "third quarter") -draft -"press release" after:2023-01-01 before:2024-06',
    ],
    ["a single alternative is just a term", { query: "a", or: ["b c"] }, "https://www.google.com/search", 'a "b c"'],
    ["quotes inside values are dropped", { query: "a", exact: 'say "hi"', intitle: '"x"' }, "https://www.google.com/search", 'a "say hi" intitle:x'],
    ["blank operators are left out", { query: " a ", site: " ", exclude: [] }, "https://www.google.com/search", "a"],
    ["one exclusion as a text", { query: "a", exclude: "b" }, "https://www.google.com/search", "a -b"],
  ];
  it.each(cases)("%s", (_what, params, base, query) => {
    const result = searchUrl(params);
    expect(result.query).toBe(query);
    const url = new URL(result.url);
    expect(`${url.origin}${url.pathname}`).toBe(base);
    expect(url.searchParams.get("q")).toBe(query);
  });

  it("encodes the query so that & and # stay inside it", () => {
    expect(searchUrl({ query: "AT&T #1 price" }).url).toBe("https://www.google.com/search?q=AT%26T+%231+price");
  });

  const errors: [string, Record<string, unknown>, string][] = [
    ["no query", {}, 'web_search needs "query"'],
    ["an empty query", { query: "  " }, '"query" must not be empty'],
    ["an unknown engine", { query: "x", engine: "altavista" }, '"engine" must be "bing" or "duckduckgo" (or left out for Google)'],
    ["a date that is not one", { query: "x", after: "last week" }, '"after" must be a date such as 2024-01-31'],
    ["a list that holds a number", { query: "x", or: ["a", 2] }, '"or" must be a list of texts'],
  ];
  it.each(errors)("refuses %s", (_what, params, message) => {
    expect(() => searchUrl(params)).toThrow(message);
  });
});
