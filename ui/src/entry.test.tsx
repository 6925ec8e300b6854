import { act } from "react";
import { describe, expect, it } from "vitest";
import { FakeTransport } from "./testing/fake_transport";
import { setTransport } from "./ipc/transport";
import { startPage } from "./entry";
import { applyTheme } from "./theme";

async function start(transport: FakeTransport) {
  setTransport(transport);
  document.body.innerHTML = '<div id="root"></div>';
  await act(async () => startPage());
  return document.getElementById("root")!;
}

// The main view marks its root with the screen it shows, the orb view its root with "orb", the popover
// its root with its view.
const shownView = (root: HTMLElement) =>
  root.querySelector("[data-screen]")
    ? "MainView"
    : root.querySelector("[data-testid='orb']")
      ? "OrbView"
      : root.querySelector("[data-view='popover']")
        ? "PopoverView"
        : root.textContent;

describe("page start", () => {
  it.each([
    ["main", "MainView", ""],
    ["popover", "PopoverView", "popover-body"],
    ["orb", "OrbView", "orb-body"],
    ["settings", "MainView", ""],
    ["", "MainView", ""],
  ])("label %j shows %s with body class %j", async (label, view, bodyClass) => {
    const root = await start(new FakeTransport(label).on("get_config", { theme: "system" }));
    expect(shownView(root)).toBe(view);
    expect(document.body.className).toBe(bodyClass);
  });

  it("applies the configured theme and follows theme-changed", async () => {
    const transport = new FakeTransport("main").on("get_config", { theme: "dark" });
    await start(transport);
    const html = document.documentElement;
    expect(html.getAttribute("data-theme")).toBe("dark");
    expect(transport.listenerCount("theme-changed")).toBe(1);
    transport.emit("theme-changed", "light");
    expect(html.getAttribute("data-theme")).toBe("light");
    transport.emit("theme-changed", "system");
    expect(html.hasAttribute("data-theme")).toBe(false);
  });

  it("follows the system when the settings cannot be read", async () => {
    const transport = new FakeTransport("main").on("get_config", () => {
      throw "cannot read config";
    });
    const root = await start(transport);
    expect(document.documentElement.hasAttribute("data-theme")).toBe(false);
    expect(shownView(root)).toBe("MainView");
    transport.emit("theme-changed", "dark");
    expect(document.documentElement.getAttribute("data-theme")).toBe("dark");
  });
});

describe("applyTheme", () => {
  it.each([
    ["light", "light"],
    ["dark", "dark"],
    ["system", null],
    ["", null],
    ["Dark", null],
    ["sepia", null],
    [null, null],
    [42, null],
  ])("%j sets data-theme to %j", (value, expected) => {
    const html = document.documentElement;
    html.setAttribute("data-theme", "dark");
    applyTheme(value);
    expect(html.getAttribute("data-theme")).toBe(expected);
  });
});
