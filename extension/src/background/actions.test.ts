import { beforeEach, describe, expect, it, vi } from "vitest";
import { FakeBrowser, type Site } from "../testing/fake_chrome";
import { isAbsolutePath, normalizeUrl } from "./actions";

const SITE: Site = {
  "https://shop.test/": { title: "Shop", body: '<h1>Shop</h1><button>Buy</button><a href="/help" target="_blank">Help</a><p>Free returns</p>' },
  "https://shop.test/cart": { title: "Cart", body: "<button>Pay</button><p>Two items</p>" },
  "https://news.test/": { title: "News", body: "<p>Free returns are back</p><p>Weather</p>" },
  "https://shop.test/help": { title: "Help", body: "<p>Ask us</p>" },
};

type Actions = typeof import("./actions").ACTIONS;
let browser: FakeBrowser;
let actions: Actions;

beforeEach(async () => {
  vi.resetModules();
  browser = new FakeBrowser(SITE);
  browser.install();
  ({ ACTIONS: actions } = await import("./actions"));
  (await import("./navigation")).navigationLog();
});

async function ok(action: string, params: Record<string, unknown> = {}): Promise<Record<string, unknown>> {
  return (await actions[action](params)) as Record<string, unknown>;
}
async function error(action: string, params: Record<string, unknown> = {}): Promise<string> {
  try {
    const data = await actions[action](params);
    throw new Error(`${action} should have failed, answered ${JSON.stringify(data)}`);
  } catch (e) {
    return (e as Error).message;
  }
}
const refOf = (snapshot: string, start: string) => /\[(e\d+)\]/.exec(snapshot.split("\n").find((l) => l.includes(start))!)![1];

describe("addresses and paths", () => {
  const urls: [string, string][] = [
    ["example.org", "https://example.org/"],
    ["example.org/a?b=1", "https://example.org/a?b=1"],
    ["  https://example.org/x  ", "https://example.org/x"],
    ["localhost:3000/app", "http://localhost:3000/app"],
    ["127.0.0.1:8080", "http://127.0.0.1:8080/"],
    ["shop.example:8443/cart", "https://shop.example:8443/cart"],
    ["//cdn.example/x", "https://cdn.example/x"],
    ["HTTP://Example.org", "http://example.org/"],
  ];
  it.each(urls)("opens %j as %s", (raw, url) => {
    expect(normalizeUrl(raw)).toBe(url);
  });

  const refused: [string, string][] = [
    ["", '"url" must not be empty'],
    ["just words", '"just words" is not a web address'],
    ["javascript:alert(1)", 'only web addresses (http:// or https://) can be opened, not "javascript:alert(1)"'],
    ["data:text/html,<p>x", 'not "data:text/html,<p>x"'],
    ["file:///etc/hostname", 'only web addresses (http:// or https://) can be opened, not "file:///etc/hostname"'],
    ["FILE:/etc/passwd", 'not "FILE:/etc/passwd"'],
    ["chrome://settings", 'not "chrome://settings"'],
    ["view-source:https://a.test", 'not "view-source:https://a.test"'],
    ["about:blank", 'not "about:blank"'],
    ["ftp://files.example/x", 'not "ftp://files.example/x"'],
  ];
  it.each(refused)("refuses %j", (raw, message) => {
    expect(() => normalizeUrl(raw)).toThrow(message);
  });

  it("new_tab also opens a blank page", () => {
    expect(normalizeUrl("about:blank", true)).toBe("about:blank");
    expect(() => normalizeUrl("file:///etc/hostname", true)).toThrow('not "file:///etc/hostname"');
  });

  it("takes only absolute paths for uploads", () => {
    expect(["/home/ada/cv.pdf", "C:\\Users\\ada\\cv.pdf", "D:/cv.pdf", "\\\\server\\share\\cv.pdf"].map(isAbsolutePath)).toEqual([true, true, true, true]);
    expect(["cv.pdf", "./cv.pdf", "~/cv.pdf", "C:cv.pdf"].map(isAbsolutePath)).toEqual([false, false, false, false]);
  });
});

describe("tabs", () => {
  it("new_tab opens a page and makes it the tab commands act on", async () => {
    await browser.open("https://news.test/");
    const opened = await ok("new_tab", { url: "https://shop.test/" });
    expect(opened).toEqual({ tab_id: 2, url: "https://shop.test/", title: "Shop" });
    const { tabs } = await ok("list_tabs");
    expect(tabs).toEqual([
      { tab_id: 1, title: "News", url: "https://news.test/", active: false },
      { tab_id: 2, title: "Shop", url: "https://shop.test/", active: true },
    ]);
    const snapshot = await ok("snapshot");
    expect(snapshot).toMatchObject({ tab_id: 2, url: "https://shop.test/", title: "Shop", tabs });
    expect(snapshot.snapshot).toContain('button "Buy"');
  });

  it("without a chosen tab, commands act on the browser's active tab; a closed current tab hands over to it", async () => {
    await browser.open("https://news.test/");
    expect((await ok("snapshot")).tab_id).toBe(1);
    await ok("new_tab", { url: "https://shop.test/cart" });
    expect(await ok("close_tab")).toEqual({ closed_tab_id: 2 });
    browser.tabs.get(1)!.active = true;
    expect((await ok("snapshot")).tab_id).toBe(1);
  });

  it("a closed or unknown tab gets a plain error", async () => {
    await browser.open("https://news.test/");
    for (const [action, params] of [
      ["get_text", { tab_id: 42 }],
      ["switch_tab", { tab_id: 42 }],
      ["close_tab", { tab_id: 42 }],
      ["snapshot", { tab_id: 42 }],
    ] as const)
      expect(await error(action, params)).toBe("no tab with id 42: it may have been closed (list_tabs shows the open tabs)");
    expect(await error("get_text", { tab_id: "two" })).toBe('"tab_id" must be a whole number of at least 0');
  });

  it("closing the browser's last tab first opens a blank one, so the browser stays open", async () => {
    await browser.open("https://news.test/");
    await ok("close_tab");
    expect([...browser.tabs.values()].map((t) => t.url)).toEqual(["about:blank"]);
  });

  it("a page that cannot load is an error naming the network's reason", async () => {
    await browser.open("https://news.test/");
    expect(await error("navigate", { url: "https://nowhere.test/" })).toBe("could not open https://nowhere.test/: net::ERR_NAME_NOT_RESOLVED");
    expect(await error("navigate", { url: "https://shop.test/", wait: "idle" })).toBe('"wait" must be "load", "domcontentloaded" or "networkidle"');
  });

  it("open_tabs loads pages in the background and reports the one that failed", async () => {
    await browser.open("https://news.test/");
    const { tabs } = await ok("open_tabs", { urls: ["https://shop.test/", "https://nowhere.test/", "not an address"] });
    expect(tabs).toEqual([
      { tab_id: 2, title: "Shop", url: "https://shop.test/" },
      { tab_id: 3, title: "", url: "https://nowhere.test/", error: "could not open https://nowhere.test/: net::ERR_NAME_NOT_RESOLVED" },
      { url: "not an address", error: '"not an address" is not a web address' },
    ]);
    expect(browser.tabs.get(1)!.active).toBe(true);
    expect(await error("open_tabs", { urls: [] })).toBe('open_tabs needs "urls" (a list)');
  });

  it("go_back without an earlier page says so", async () => {
    await browser.open("https://news.test/");
    expect(await error("go_back")).toBe("there is no earlier page in this tab's history");
  });
});

describe("pages", () => {
  it("snapshots of a blank page and of the browser's own pages answer without reading them", async () => {
    await browser.open("about:blank");
    expect(await ok("snapshot")).toMatchObject({ url: "about:blank", snapshot: "", scroll: { y: 0, maxY: 0 } });
    expect(await error("get_text")).toBe("the tab shows an empty page (about:blank): navigate to a web address first");
    const settings = [...browser.tabs.values()][0];
    settings.url = "chrome://settings/";
    expect((await ok("snapshot")).snapshot).toBe(
      '- text: "the browser does not let extensions into this page (chrome://settings/): navigate to a web page first"',
    );
  });

  it("refs of a new page go on from the last page's, so an old ref is reported instead of hitting another element", async () => {
    await ok("new_tab", { url: "https://shop.test/" });
    const first = (await ok("snapshot")).snapshot as string;
    const buy = refOf(first, 'button "Buy"');
    expect(buy).toBe("e1");
    await ok("navigate", { url: "https://shop.test/cart" });
    const second = (await ok("snapshot")).snapshot as string;
    expect(refOf(second, 'button "Pay"')).toBe("e3");
    expect(await error("click", { ref: buy })).toBe("ref e1 belongs to an earlier page: take a new snapshot and use its refs");
  });

  it("a link meant for a new tab opens beside the tab, which stays current", async () => {
    await ok("new_tab", { url: "https://shop.test/" });
    const help = refOf((await ok("snapshot")).snapshot as string, 'link "Help"');
    const reply = await ok("click", { ref: help });
    expect(reply).toEqual({ navigated: false, opened_tab_id: 2 });
    expect(browser.tabs.get(2)).toMatchObject({ url: "https://shop.test/help", active: false });
    expect((await ok("snapshot")).tab_id).toBe(1);
  });

  it("search_tabs groups the matches by tab and reports a tab it could not search", async () => {
    await browser.open("https://shop.test/");
    await browser.open("https://news.test/");
    const { results } = await ok("search_tabs", { query: "free returns", tab_ids: [1, 2, 9] });
    expect(results).toEqual([
      { tab_id: 1, title: "Shop", url: "https://shop.test/", matches: [{ ref: "e1", role: "text", name: "Free returns" }], total: 1 },
      { tab_id: 2, title: "News", url: "https://news.test/", matches: [{ ref: "e1", role: "text", name: "Free returns are back" }], total: 1 },
      { tab_id: 9, title: "", url: "", error: "no tab with id 9: it may have been closed (list_tabs shows the open tabs)" },
    ]);
    expect(await error("search_tabs", { query: "x", tab_ids: "1" })).toBe('"tab_ids" must be a list of tab ids');
  });

  it("upload_file checks its path before touching the page", async () => {
    await browser.open("https://shop.test/");
    expect(await error("upload_file", { ref: "e1", path: "cv.pdf" })).toBe('"path" must be an absolute path: cv.pdf');
    expect(await error("upload_file", { path: "/cv.pdf" })).toBe('upload_file needs "ref"');
  });
});

describe("the pairing state", () => {
  it("shows on the badge, in the tooltip and for the options page", async () => {
    const { showStatus } = await import("./status");
    await showStatus({ state: "wrong_token", port: 8765 });
    expect(browser.badge).toEqual({ text: "KEY", color: "#cf222e", title: expect.stringMatching(/^kivo: Not paired: wrong token/) });
    expect(browser.session.data.status).toEqual({ state: "wrong_token", port: 8765 });
    await showStatus({ state: "paired", port: 8765 });
    expect([browser.badge.text, browser.badge.color]).toEqual(["ON", "#1a7f37"]);
  });
});
