import { act } from "react";
import { fireEvent, render, screen } from "@testing-library/react";
import { describe, expect, it, vi } from "vitest";
import { FakeTransport } from "../../../testing/fake_transport";
import { account, appConfig } from "../../../testing/settings_records";
import { fakeClockWithoutAnimations, settleTimers } from "../../../testing/fake_clock";
import { setTransport } from "../../../ipc/transport";
import type { AppConfig } from "../../../ipc/types";
import { toaster } from "../../../components/toast/toaster";
import { SettingsView, type SectionId } from "./SettingsView";
import { AUTOSAVE_DELAY_MS } from "./useSettingsRecord";

fakeClockWithoutAnimations();

function nativeSide(config: AppConfig = appConfig()) {
  return new FakeTransport()
    .on("get_config", () => config)
    .on("platform_info", { os: "linux", hotkey_in_app: true, wayland: false })
    .on("set_config", null)
    .on("fetch_usage", () => account().usage)
    .on("browser_status", { connected: false, token: "tok", port: 8765 })
    .on("memory_list", []);
}

async function open(transport: FakeTransport, section: SectionId = "profile") {
  setTransport(transport);
  const view = render(<SettingsView account={account()} setAccount={() => {}} initialSection={section} />);
  await settleTimers();
  return view;
}

const saves = (t: FakeTransport) => t.callsOf("set_config").map((a) => a.config as unknown as AppConfig);
const field = (label: string) => screen.getByLabelText(label) as HTMLInputElement;
const statusLine = () => document.querySelector("[data-save-status]")!;

describe("SettingsView autosave", () => {
  it("shows Loading… until both the settings and the platform have answered, and a failed load stays there", async () => {
    const never = new FakeTransport()
      .on("get_config", () => appConfig())
      .on("platform_info", () => {
        throw "no platform";
      });
    await open(never);
    expect(document.querySelector(".settings-loading")?.textContent).toBe("Loading…");
    expect(never.callsOf("set_config")).toHaveLength(0);
  });

  it("saves nothing on load, and one save 600 ms after the last of three keystrokes", async () => {
    const t = nativeSide();
    await open(t);
    await settleTimers(AUTOSAVE_DELAY_MS * 3);
    expect(saves(t)).toHaveLength(0);

    for (const text of ["Ada L", "Ada Lo", "Ada Lov"]) {
      fireEvent.change(field("What should I call you?"), { target: { value: text } });
      await settleTimers(200);
    }
    expect(saves(t)).toHaveLength(0);
    await settleTimers(AUTOSAVE_DELAY_MS - 200 - 1);
    expect(saves(t)).toHaveLength(0);
    await settleTimers(1);
    expect(saves(t)).toHaveLength(1);
    expect(saves(t)[0]).toEqual({ ...appConfig(), profile: { ...appConfig().profile, name: "Ada Lov" } });
    await settleTimers(400); // the status line fades to the outcome
    expect(statusLine().textContent?.trim()).toBe("Saved");
  });

  it("sends nothing when a chip is toggled on and off again within the delay", async () => {
    const t = nativeSide();
    await open(t);
    const research = screen.getByRole("button", { name: "Research" });
    fireEvent.click(research);
    await settleTimers(300);
    fireEvent.click(research);
    await settleTimers(AUTOSAVE_DELAY_MS * 2);
    expect(saves(t)).toHaveLength(0);
  });

  it("keeps use cases in the order picked and records a picked folder", async () => {
    const t = nativeSide().on("plugin:dialog|open", "/home/ada/out");
    await open(t);
    fireEvent.click(screen.getByRole("button", { name: "Research" }));
    fireEvent.click(screen.getByRole("button", { name: "Writing & editing" }));
    fireEvent.click(screen.getByRole("button", { name: "Choose" }));
    await settleTimers(); // the picker answers
    await settleTimers(AUTOSAVE_DELAY_MS);
    expect(t.callsOf("plugin:dialog|open")[0]).toEqual({
      options: { directory: true, multiple: false, title: "Choose where kivo saves generated files" },
    });
    const [saved] = saves(t);
    expect(saved.profile.use_cases).toEqual(["coding", "research", "writing"]);
    expect(saved.agent.default_output_dir).toBe("/home/ada/out");
  });

  it("a theme choice saves at once, carrying an edit still waiting, and no second save follows", async () => {
    const t = nativeSide();
    await open(t);
    fireEvent.change(field("What you do / your field"), { target: { value: "chemistry" } });
    await settleTimers(100);
    fireEvent.click(screen.getByRole("button", { name: "Appearance" }));
    await settleTimers(400);
    fireEvent.click(screen.getByRole("radio", { name: "Dark" }));
    await settleTimers();
    expect(saves(t)).toHaveLength(1);
    expect(saves(t)[0].theme).toBe("dark");
    expect(saves(t)[0].profile.field).toBe("chemistry");
    await settleTimers(AUTOSAVE_DELAY_MS * 2);
    expect(saves(t)).toHaveLength(1);
    expect(screen.getByRole("radio", { name: "Dark" }).getAttribute("aria-checked")).toBe("true");

    // The theme already chosen saves again all the same.
    fireEvent.click(screen.getByRole("radio", { name: "Dark" }));
    await settleTimers();
    expect(saves(t)).toHaveLength(2);
  });

  it("the theme options are one Tab stop; the arrow keys, Home and End choose and save at once", async () => {
    const t = nativeSide(appConfig({ theme: "light" }));
    await open(t, "appearance");
    const radio = (name: string) => screen.getByRole("radio", { name });
    expect(["System", "Light", "Dark"].map((n) => radio(n).tabIndex)).toEqual([-1, 0, -1]);
    act(() => radio("Light").focus());
    for (const [key, chosen] of [
      ["ArrowRight", "dark"],
      ["ArrowDown", "system"], // wraps around
      ["ArrowLeft", "dark"],
      ["ArrowUp", "light"],
      ["Home", "system"],
      ["End", "dark"],
    ]) {
      fireEvent.keyDown(document.activeElement!, { key });
      await settleTimers();
      const name = { system: "System", light: "Light", dark: "Dark" }[chosen]!;
      expect([saves(t).at(-1)?.theme, document.activeElement, radio(name).tabIndex]).toEqual([chosen, radio(name), 0]);
    }
    expect(saves(t)).toHaveLength(6);
    fireEvent.keyDown(document.activeElement!, { key: "a" });
    await settleTimers(AUTOSAVE_DELAY_MS * 2);
    expect(saves(t)).toHaveLength(6);
  });

  it.each([
    ["Dark", "system", 1],
    ["", "", 0],
  ])("theme %j in the file becomes %j when Appearance is shown (%i saves)", async (stored, after, count) => {
    const t = nativeSide(appConfig({ theme: stored }));
    await open(t, "appearance");
    expect(saves(t)).toHaveLength(count);
    if (count) expect(saves(t)[0].theme).toBe(after);
  });

  it("sends a save still waiting when the screen closes", async () => {
    const t = nativeSide();
    const view = await open(t);
    fireEvent.change(field("Company or institution"), { target: { value: "Analytical Engines" } });
    await settleTimers(100);
    view.unmount();
    await settleTimers();
    expect(saves(t)).toHaveLength(1);
    expect(saves(t)[0].profile.organization).toBe("Analytical Engines");
    await settleTimers(AUTOSAVE_DELAY_MS * 2);
    expect(saves(t)).toHaveLength(1);
  });

  it("closing with nothing waiting sends nothing; a flushed save that fails ends in an error toast", async () => {
    const quiet = nativeSide();
    (await open(quiet)).unmount();
    await settleTimers(AUTOSAVE_DELAY_MS);
    expect(saves(quiet)).toHaveLength(0);

    const failing = nativeSide().on("set_config", () => {
      throw "disk full";
    });
    const view = await open(failing);
    fireEvent.change(field("What you do / your field"), { target: { value: "x" } });
    const error = vi.spyOn(toaster, "error").mockReturnValue("toast");
    view.unmount();
    await settleTimers();
    expect(saves(failing)).toHaveLength(1);
    expect(error).toHaveBeenCalledWith("disk full");
  });

  it("shows a rejected save in the destructive colour and sends it again only after another edit", async () => {
    let fail = true;
    const t = nativeSide().on("set_config", () => {
      if (fail) throw "could not write config.json: permission denied";
      return null;
    });
    await open(t);
    fireEvent.change(field("Preferred language for generated content"), { target: { value: "French" } });
    await settleTimers(AUTOSAVE_DELAY_MS);
    await settleTimers(400);
    expect(statusLine().getAttribute("data-save-status")).toBe("failed");
    expect(statusLine().textContent).toContain("could not write config.json: permission denied");
    expect(statusLine().querySelector(".text-destructive")).not.toBeNull();
    await settleTimers(AUTOSAVE_DELAY_MS * 3);
    expect(saves(t)).toHaveLength(1);

    fail = false;
    fireEvent.change(field("Preferred language for generated content"), { target: { value: "French!" } });
    await settleTimers(AUTOSAVE_DELAY_MS);
    expect(saves(t)).toHaveLength(2);
    expect(statusLine().getAttribute("data-save-status")).toBe("ok");
  });

  it("shows the warning text of a save that was stored but whose hotkey failed", async () => {
    const warning = 'Saved, but "Ctrl+Alt+KeyQ" couldn\'t be registered: already grabbed by another client';
    const t = nativeSide().on("set_config", warning);
    await open(t);
    fireEvent.click(screen.getByRole("button", { name: "Student" }));
    await settleTimers(AUTOSAVE_DELAY_MS);
    await settleTimers(400);
    expect(statusLine().getAttribute("data-save-status")).toBe("failed");
    expect(statusLine().textContent?.trim()).toBe(warning);
  });

  it("shows Saving… while the save is under way", async () => {
    let answer: (v: null) => void = () => {};
    const t = nativeSide().on("set_config", () => new Promise<null>((resolve) => (answer = resolve)));
    await open(t);
    fireEvent.click(screen.getByRole("button", { name: "Student" }));
    await settleTimers(AUTOSAVE_DELAY_MS);
    expect(statusLine().textContent?.trim()).toBe("Saving…");
    await act(async () => answer(null));
    await settleTimers(400);
    expect(statusLine().textContent?.trim()).toBe("Saved");
  });
});

describe("Shortcuts section", () => {
  const record = (label: string, key: string, code: string) => {
    const row = screen.getByText(label).closest(".shortcut-field") as HTMLElement;
    fireEvent.click(row.querySelector(".shortcut-record")!);
    fireEvent.keyDown(window, { key, code, ctrlKey: true, altKey: true });
  };

  it("each recorder's button is named after its shortcut; while recording, the screen says Esc cancels", async () => {
    await open(nativeSide(), "shortcuts");
    const button = (name: string) => screen.getByRole("button", { name });
    expect(screen.queryByText(/Esc to cancel/)).toBeNull();
    fireEvent.click(button("Record shortcut: Selection popover"));
    expect(button("Cancel recording: Selection popover").textContent).toBe("Cancel");
    expect(button("Record shortcut: Start / stop recording").textContent).toBe("Record");
    const row = button("Cancel recording: Selection popover").closest(".shortcut-field")!;
    expect(row.querySelector("[role='status']")!.textContent).toBe("Press the new keys, or Esc to cancel.");
    fireEvent.keyDown(window, { key: "Escape", code: "Escape" });
    expect(screen.queryByText(/Esc to cancel/)).toBeNull();
    expect(screen.getByRole("group", { name: "Selection popover shortcut" }).textContent).toBe("ctrlaltspace");
  });

  it("a recorded shortcut is saved as typed after the delay; recording the stored one again saves nothing", async () => {
    const t = nativeSide(appConfig({ hotkey: "Ctrl+Alt+KeyK" }));
    await open(t, "shortcuts");
    record("Selection popover", "k", "KeyK");
    await settleTimers(AUTOSAVE_DELAY_MS * 2);
    expect(saves(t)).toHaveLength(0);

    record("Start / stop recording", "F9", "F9");
    await settleTimers(AUTOSAVE_DELAY_MS);
    expect(saves(t)).toHaveLength(1);
    expect(saves(t)[0]).toEqual({ ...appConfig({ hotkey: "Ctrl+Alt+KeyK" }), record_hotkey: "Ctrl+Alt+F9" });
  });

  it.each([
    [true, "Wayland won't let an app register a global shortcut"],
    [false, "Your Linux desktop won't let an app register a global shortcut"],
  ])("without in-app hotkeys (wayland %s) offers the commands to bind by hand", async (wayland, text) => {
    const t = nativeSide().on("platform_info", { os: "linux", hotkey_in_app: false, wayland });
    await open(t, "shortcuts");
    expect(document.querySelector(".shortcut-field")).toBeNull();
    expect(document.body.textContent).toContain(text);
    expect([...document.querySelectorAll("code")].map((c) => c.textContent)).toEqual(["kivo --trigger", "kivo --record"]);
    // Each copy button is named after its command.
    expect(screen.getAllByRole("button", { name: /^Copy command/ }).map((b) => b.getAttribute("aria-label"))).toEqual([
      "Copy command: kivo --trigger",
      "Copy command: kivo --record",
    ]);
  });

  it("the test button runs the selection action and ignores its failure", async () => {
    const t = nativeSide().on("trigger_popover_now", () => {
      throw "update pending";
    });
    await open(t, "shortcuts");
    fireEvent.click(screen.getByRole("button", { name: /Test popover on current selection/ }));
    await settleTimers();
    expect(t.callsOf("trigger_popover_now")).toEqual([{}]);
  });
});
