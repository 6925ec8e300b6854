import { beforeEach, describe, expect, it, vi } from "vitest";
import { FakeBrowser } from "../testing/fake_chrome";

let browser: FakeBrowser;
let NavigationWatch: typeof import("./navigation").NavigationWatch;

beforeEach(async () => {
  vi.resetModules();
  browser = new FakeBrowser({});
  browser.install();
  ({ NavigationWatch } = await import("./navigation"));
});

const top = (tabId: number, extra: object = {}) => ({ tabId, frameId: 0, ...extra });

describe("a navigation watch", () => {
  it("with nothing happening reports no navigation once its wait for a start runs out", async () => {
    const watch = new NavigationWatch(1);
    expect(await watch.settle(20)).toEqual({ navigated: false, loaded: true, closed: undefined, error: undefined });
  });

  it("follows a navigation of its tab's top frame to its load, ignoring frames and other tabs", async () => {
    const watch = new NavigationWatch(1);
    const settled = watch.settle(1000, "load", 1000);
    browser.nav.onBeforeNavigate.emit(top(2));
    browser.nav.onCompleted.emit(top(2));
    browser.nav.onBeforeNavigate.emit({ tabId: 1, frameId: 5 });
    browser.nav.onCompleted.emit({ tabId: 1, frameId: 5 });
    browser.nav.onBeforeNavigate.emit(top(1));
    browser.nav.onCommitted.emit(top(1));
    browser.nav.onCompleted.emit(top(1));
    expect(await settled).toEqual({ navigated: true, loaded: true, error: undefined, closed: undefined });
  });

  it("sees events that came before it learned its tab's id", async () => {
    const watch = new NavigationWatch();
    browser.nav.onBeforeNavigate.emit(top(7));
    browser.nav.onCompleted.emit(top(7));
    watch.tabId = 7;
    expect((await watch.settle(10)).loaded).toBe(true);
  });

  it("stops at the DOM for domcontentloaded, and reports a load that ran out of time", async () => {
    const dom = new NavigationWatch(1);
    browser.nav.onBeforeNavigate.emit(top(1));
    browser.nav.onDOMContentLoaded.emit(top(1));
    expect((await dom.settle(10, "domcontentloaded", 10)).loaded).toBe(true);
    const slow = new NavigationWatch(1);
    browser.nav.onBeforeNavigate.emit(top(1));
    expect(await slow.settle(10, "load", 20)).toEqual({ navigated: true, loaded: false, error: undefined, closed: undefined });
  });

  it("reports a network error, a history change and a closed tab", async () => {
    const failed = new NavigationWatch(1);
    browser.nav.onBeforeNavigate.emit(top(1));
    browser.nav.onErrorOccurred.emit(top(1, { error: "net::ERR_CONNECTION_REFUSED" }));
    expect(await failed.settle(10)).toMatchObject({ navigated: true, loaded: false, error: "net::ERR_CONNECTION_REFUSED" });

    const spa = new NavigationWatch(1);
    browser.nav.onHistoryStateUpdated.emit(top(1));
    expect(await spa.settle(10)).toMatchObject({ navigated: true, loaded: true });

    const closed = new NavigationWatch(1);
    browser.onRemoved.emit(1);
    expect(await closed.settle(10)).toMatchObject({ navigated: false, closed: true });
  });

  it("reports a navigation dropped before any page came as a download", async () => {
    const download = new NavigationWatch(1);
    browser.nav.onBeforeNavigate.emit(top(1));
    browser.nav.onErrorOccurred.emit(top(1, { error: "net::ERR_ABORTED" }));
    expect(await download.settle(10)).toEqual({ navigated: true, loaded: false, error: undefined, closed: undefined, download: true });
    // Dropped after its page came (the user stopped it): no download.
    const stopped = new NavigationWatch(1);
    browser.nav.onBeforeNavigate.emit(top(1));
    browser.nav.onCommitted.emit(top(1));
    browser.nav.onErrorOccurred.emit(top(1, { error: "net::ERR_ABORTED" }));
    expect((await stopped.settle(10)).download).toBeUndefined();
  });

  it("counts a frame's navigation only when asked, and waits for it to end", async () => {
    const ignored = new NavigationWatch(1);
    browser.nav.onBeforeNavigate.emit({ tabId: 1, frameId: 4 });
    expect(await ignored.settle(10)).toMatchObject({ navigated: false });

    const watch = new NavigationWatch(1);
    const settled = watch.settle(1000, "load", 1000, true);
    browser.nav.onBeforeNavigate.emit({ tabId: 1, frameId: 4 });
    await new Promise((resolve) => setTimeout(resolve, 20));
    browser.nav.onCompleted.emit({ tabId: 1, frameId: 4 });
    expect(await settled).toEqual({ navigated: true, loaded: true, closed: undefined });

    const slow = new NavigationWatch(1);
    browser.nav.onBeforeNavigate.emit({ tabId: 1, frameId: 4 });
    expect(await slow.settle(10, "load", 20, true)).toEqual({ navigated: true, loaded: false, closed: undefined });
  });

  it("takes a navigation that replaced an aborted one", async () => {
    const watch = new NavigationWatch(1);
    const settled = watch.settle(1000, "load", 1000);
    browser.nav.onBeforeNavigate.emit(top(1));
    browser.nav.onErrorOccurred.emit(top(1, { error: "net::ERR_ABORTED" }));
    browser.nav.onBeforeNavigate.emit(top(1));
    browser.nav.onCompleted.emit(top(1));
    expect(await settled).toMatchObject({ navigated: true, loaded: true, error: undefined });
  });
});
