import { act } from "react";
import { fireEvent, render, screen } from "@testing-library/react";
import { afterEach, beforeAll, describe, expect, it } from "vitest";
import { FakeTransport } from "../../testing/fake_transport";
import { fakeClockWithoutAnimations, settle } from "../../testing/fake_clock";
import { setTransport } from "../../ipc/transport";
import type { Json } from "../../ipc/transport";
import type { AccountInfo, UpdateInfo } from "../../ipc/types";
import { toaster } from "../../components/toast/toaster";
import { chooseScreen, MainView, SPLASH_MS } from "./MainView";
import { progressPercent, UPDATE_FAILED } from "./frame/UpdateScreen";

const json = (value: unknown) => value as Json;
const usage = { session: { pct_used: 0, resets_at: "" }, weekly: { pct_used: 0, resets_at: "" } };
const ada: AccountInfo = { email: "ada@example.org", name: "Ada Lovelace", plan: { id: "free", name: "Free" }, usage };
const nameless: AccountInfo = { ...ada, name: "" };
const pending: UpdateInfo = { current_version: "1.0.0", latest_version: "1.2.0" };

fakeClockWithoutAnimations();
afterEach(() => act(() => toaster.clear()));
// The settings screen is loaded when first shown; loading its module takes real time, which the fake clock
// does not wait for, so it is loaded before the tests.
beforeAll(async () => {
  await import("./settings/SettingsView");
});

interface Native {
  account?: AccountInfo | null;
  update?: UpdateInfo | null;
  onboarded?: boolean;
}

function native({ account = ada, update = null, onboarded = true }: Native = {}) {
  const transport = new FakeTransport("main")
    .on("auth_status", json(account))
    .on("get_update_status", json(update))
    .on("get_config", { theme: "system", onboarded })
    .on("list_conversations", []);
  setTransport(transport);
  return transport;
}

async function mount(transport: FakeTransport) {
  setTransport(transport);
  const view = render(<MainView />);
  await settle();
  return view;
}

const shownScreen = () => document.querySelector("[data-screen]")?.getAttribute("data-screen");
const splashShown = () => screen.queryByTestId("splash") !== null;

describe("screen choice", () => {
  it.each([
    ["account not loaded", { account: undefined, update: null, onboarded: true }, "loading"],
    ["update not loaded", { account: ada, update: undefined, onboarded: true }, "loading"],
    ["onboarded not loaded", { account: ada, update: null, onboarded: undefined }, "loading"],
    ["update pending, nobody signed in", { account: null, update: pending, onboarded: true }, "update"],
    ["update pending while signed in", { account: ada, update: pending, onboarded: true }, "update"],
    ["nobody signed in", { account: null, update: null, onboarded: false }, "signin"],
    ["not onboarded", { account: ada, update: null, onboarded: false }, "onboarding"],
    ["onboarded but the name is empty", { account: nameless, update: null, onboarded: true }, "onboarding"],
    ["onboarded but the name is null", { account: { ...ada, name: null }, update: null, onboarded: true }, "onboarding"],
    ["onboarded with a name", { account: ada, update: null, onboarded: true }, "home"],
  ] as const)("%s: %s", (_name, inputs, expected) => {
    expect(chooseScreen(inputs)).toBe(expected);
  });

  it("start-up failures count as no update, signed out and onboarded", async () => {
    const transport = native();
    for (const cmd of ["auth_status", "get_update_status", "get_config"]) {
      transport.on(cmd, () => {
        throw "backend down";
      });
    }
    await mount(transport);
    expect(shownScreen()).toBe("signin");
  });

  it("an update-status with an update replaces the home at once and null lifts the gate", async () => {
    const transport = native();
    await mount(transport);
    expect(shownScreen()).toBe("home");
    act(() => transport.emit("update-status", pending));
    expect(shownScreen()).toBe("update");
    expect(screen.getByText("You're on v1.0.0. kivo v1.2.0 is required to continue.")).toBeTruthy();
    act(() => transport.emit("update-status", null));
    expect(shownScreen()).toBe("home");
  });

  it("signing out on the Settings tab shows sign-in; signing in again returns to Settings", async () => {
    const transport = native().on("google_sign_in", json(ada));
    await mount(transport);
    const settingsTab = () => screen.getByRole("tab", { name: "Settings" });
    fireEvent.click(settingsTab());
    await settle(1000);
    expect(settingsTab().getAttribute("aria-selected")).toBe("true");
    expect(screen.queryByTestId("agent-home")).toBeNull();
    act(() => transport.emit("auth:signed-out"));
    expect(shownScreen()).toBe("signin");
    fireEvent.click(screen.getByRole("button", { name: /Continue with Google/ }));
    await settle(1000);
    expect(shownScreen()).toBe("home");
    expect(settingsTab().getAttribute("aria-selected")).toBe("true");
  });

  it("focus on any window reads the account again; a failure keeps the one shown", async () => {
    const transport = native({ account: nameless });
    await mount(transport);
    expect(shownScreen()).toBe("onboarding");
    transport.on("fetch_me", json(ada));
    act(() => transport.emit("window:focus", "orb"));
    await settle();
    expect(shownScreen()).toBe("home");
    transport.on("fetch_me", () => {
      throw "offline";
    });
    act(() => transport.emit("window:focus", "popover"));
    await settle();
    expect(shownScreen()).toBe("home");
    expect(transport.callsOf("fetch_me")).toHaveLength(2);
  });
});

describe("tabs", () => {
  it("one Tab stop; the arrow keys, Home and End move between the tabs, each with its panel", async () => {
    await mount(native());
    const tab = (name: string) => screen.getByRole("tab", { name });
    const panel = () => screen.getByRole("tabpanel");
    expect([tab("Agent").tabIndex, tab("Settings").tabIndex]).toEqual([0, -1]);
    expect(panel().getAttribute("aria-labelledby")).toBe(tab("Agent").id);
    expect(tab("Agent").getAttribute("aria-controls")).toBe(panel().id);
    act(() => tab("Agent").focus());
    for (const [key, selected] of [
      ["ArrowDown", "Settings"],
      ["ArrowDown", "Agent"],
      ["ArrowUp", "Settings"],
      ["ArrowRight", "Settings"], // a vertical list: left and right do not move
      ["Home", "Agent"],
      ["End", "Settings"],
    ]) {
      fireEvent.keyDown(document.activeElement!, { key });
      await settle(1000);
      expect([tab(selected).getAttribute("aria-selected"), document.activeElement, tab(selected).tabIndex]).toEqual([
        "true",
        tab(selected),
        0,
      ]);
      expect(panel().getAttribute("aria-labelledby")).toBe(tab(selected).id);
    }
    expect(screen.getByTestId("settings-view")).toBeTruthy();
  });
});

describe("splash", () => {
  it("makes the screen beneath it inert while it is shown", async () => {
    await mount(native());
    const screens = () => screen.getByRole("tab", { name: "Agent" }).closest("[inert]");
    expect(screens()).not.toBeNull();
    await settle(SPLASH_MS);
    await settle(1000);
    expect(screens()).toBeNull();
  });

  it("shows for 3000 ms at start and again on app-opened, which does not lengthen a shown splash", async () => {
    const transport = native();
    await mount(transport);
    expect(splashShown()).toBe(true);
    expect(shownScreen()).toBe("home"); // the screens load underneath
    await settle(SPLASH_MS - 100);
    act(() => transport.emit("app-opened"));
    await settle(99);
    expect(splashShown()).toBe(true);
    await settle(1);
    await settle(1000); // the fade-out
    expect(splashShown()).toBe(false);
    await settle(1000);
    act(() => transport.emit("app-opened"));
    expect(splashShown()).toBe(true);
    await settle(SPLASH_MS - 1);
    expect(splashShown()).toBe(true);
    await settle(1);
    await settle(1000); // the fade-out
    expect(splashShown()).toBe(false);
  });
});

describe("the composer's focus", () => {
  const composer = () => screen.getByRole("textbox", { name: "Message" });

  it("is the composer's once the splash has gone, and again each time the window is opened", async () => {
    const transport = native();
    await mount(transport);
    await settle(SPLASH_MS);
    await settle(1000);
    expect(document.activeElement).toBe(composer());
    // Something else had the focus when the window was hidden; opened again, typing goes to the composer.
    act(() => screen.getByRole("tab", { name: "Agent" }).focus());
    act(() => transport.emit("app-opened"));
    await settle(SPLASH_MS);
    await settle(1000);
    expect(document.activeElement).toBe(composer());
  });

  it("is the composer's when onboarding ends on the home", async () => {
    const transport = native({ account: nameless, onboarded: false })
      .on("update_account_name", json(ada))
      .on("set_config", null);
    await mount(transport);
    await settle(SPLASH_MS);
    await settle(1000);
    expect(shownScreen()).toBe("onboarding");
    fireEvent.change(screen.getByLabelText(/What should I call you/), { target: { value: "Ada" } });
    fireEvent.click(screen.getByRole("button", { name: /Skip for now/ }));
    await settle(1000);
    expect(shownScreen()).toBe("home");
    expect(document.activeElement).toBe(composer());
  });

  it("is left where it is on a screen without the composer", async () => {
    const transport = native();
    await mount(transport);
    await settle(SPLASH_MS);
    await settle(1000);
    fireEvent.click(screen.getByRole("tab", { name: "Settings" }));
    await settle(1000);
    const settingsTab = screen.getByRole("tab", { name: "Settings" });
    act(() => settingsTab.focus());
    act(() => transport.emit("app-opened"));
    await settle(SPLASH_MS);
    await settle(1000);
    expect(document.activeElement).toBe(settingsTab);
  });
});

describe("sign-in screen", () => {
  it("waits for the browser, ignores a second click, and reports a failure in an error toast", async () => {
    let finish: (fail: boolean) => void = () => {};
    const transport = native({ account: null }).on(
      "google_sign_in",
      () =>
        new Promise((resolve, reject) => {
          finish = (fail) => (fail ? reject("sign-in timed out") : resolve(ada));
        }),
    );
    await mount(transport);
    const button = () => screen.getByRole("button", { name: /Google/ });
    fireEvent.click(button());
    await settle();
    expect(button().textContent).toBe("Waiting for Google…");
    expect(button()).toHaveProperty("disabled", true);
    fireEvent.click(button());
    await settle();
    expect(transport.callsOf("google_sign_in")).toHaveLength(1);
    finish(true);
    await settle();
    expect(toaster.toasts.map((t) => [t.type, t.message, t.variant, t.duration])).toEqual([
      ["error", "sign-in timed out", "notification", 8000],
    ]);
    expect(button().textContent).toBe("Continue with Google");
    fireEvent.click(button());
    await settle();
    finish(false);
    await settle();
    expect(shownScreen()).toBe("home");
  });
});

describe("update screen", () => {
  it.each([
    ["known size", { type: "progress", downloaded: 50, total: 200 }, 25],
    ["halves round up", { type: "progress", downloaded: 1, total: 200 }, 1],
    ["99.6 % stays at 99", { type: "progress", downloaded: 996, total: 1000 }, 99],
    ["unknown size clears it", { type: "progress", downloaded: 300, total: null }, null],
    ["a zero total clears it", { type: "progress", downloaded: 300, total: 0 }, null],
    ["the closing message", { type: "finished" }, 100],
  ] as const)("progress: %s", (_name, message, expected) => {
    expect(progressPercent(message)).toBe(expected);
  });

  it("shows the download's progress, then the installer's text", async () => {
    let send: (message: unknown) => void = () => {};
    const transport = native({ update: pending }).on("install_update", (args, ctx) => {
      send = ctx.channel(args.channel).send;
      return new Promise(() => {}); // the program ends as the installer starts
    });
    await mount(transport);
    fireEvent.click(screen.getByRole("button", { name: "Update to v1.2.0" }));
    await settle();
    expect(screen.getByText("Downloading… 0%")).toBeTruthy();
    expect(screen.queryByText("Check again")).toBeNull();
    act(() => send({ type: "progress", downloaded: 10, total: null }));
    expect(screen.getByText("Downloading… 0%")).toBeTruthy();
    act(() => send({ type: "progress", downloaded: 1000, total: 1004 }));
    expect(screen.getByText("Downloading… 99%")).toBeTruthy();
    act(() => send({ type: "finished" }));
    expect(screen.getByText("Installing — kivo will restart automatically…")).toBeTruthy();
  });

  it.each([
    ["a text", "signature mismatch", "signature mismatch"],
    ["not a text", { code: 7 }, UPDATE_FAILED],
  ])("a failed installation with %s shows its error and offers both buttons again", async (_n, error, shown) => {
    const transport = native({ update: pending }).on("install_update", () => {
      throw error;
    });
    await mount(transport);
    fireEvent.click(screen.getByRole("button", { name: "Update to v1.2.0" }));
    await settle();
    expect(screen.getByText(shown)).toBeTruthy();
    expect(screen.getByRole("button", { name: "Update to v1.2.0" })).toBeTruthy();
    expect(screen.getByRole("button", { name: "Check again" })).toBeTruthy();
  });

  it("Check again answering null lifts the gate; a failure leaves it", async () => {
    const transport = native({ update: pending });
    await mount(transport);
    expect(shownScreen()).toBe("update");
    transport.on("get_update_status", () => {
      throw "offline";
    });
    fireEvent.click(screen.getByRole("button", { name: "Check again" }));
    await settle();
    expect(shownScreen()).toBe("update");
    transport.on("get_update_status", null);
    fireEvent.click(screen.getByRole("button", { name: "Check again" }));
    await settle();
    expect(shownScreen()).toBe("home");
  });
});
