import { act } from "react";
import { fireEvent, render, screen } from "@testing-library/react";
import { describe, expect, it, vi } from "vitest";
import { FakeTransport } from "../../../testing/fake_transport";
import { account } from "../../../testing/settings_records";
import { fakeClockWithoutAnimations, settleTimers } from "../../../testing/fake_clock";
import { setTransport } from "../../../ipc/transport";
import type { AccountInfo } from "../../../ipc/types";
import { toaster } from "../../../components/toast/toaster";
import { AccountSection, USAGE_REFRESH_MS } from "./AccountSection";
import { BrowserSection } from "./BrowserSection";
import { COPY_FAILED } from "./CopyButton";
import { EMPTY_MEMORY_TEXT, MemorySection } from "./MemorySection";
import { clampPercent, sessionResetLabel, weeklyResetLabel } from "./usage_labels";

fakeClockWithoutAnimations();

describe("usage labels", () => {
  const now = Date.parse("2030-03-01T12:00:00Z");
  const ahead = (ms: number) => new Date(now + ms).toISOString();

  it.each([
    ["in the past", ahead(-60_000), "resets shortly"],
    ["now", ahead(0), "resets shortly"],
    ["20 seconds ahead", ahead(20_000), "resets in 0m"],
    ["40 seconds ahead", ahead(40_000), "resets in 1m"],
    ["59.5 minutes ahead", ahead(59.5 * 60_000), "Resets in 1h"],
    ["90 minutes ahead", ahead(90 * 60_000), "Resets in 1h 30m"],
    ["exactly 2 hours ahead", ahead(2 * 3_600_000), "Resets in 2h"],
    ["exactly 48 hours ahead", ahead(48 * 3_600_000), "Resets in 48h"],
    ["48 hours and a minute ahead", ahead(48 * 3_600_000 + 60_000), "Resets in 2d"],
    ["3 days, 4 hours and 50 minutes ahead", ahead((76 * 60 + 50) * 60_000), "Resets in 3d 4h"],
    ["years ahead", ahead((26655 * 60 + 46) * 60_000), "Resets in 1110d 15h"],
    ["not a time", "soon", ""],
  ])("session countdown %s: %j", (_name, resetsAt, label) => {
    expect(sessionResetLabel(resetsAt, now)).toBe(label);
  });

  it("weekly shows the month and day, also for a date in the past", () => {
    expect(weeklyResetLabel("2030-01-05T12:00:00Z", "en-US")).toBe("Resets Jan 5");
    expect(weeklyResetLabel("2001-07-14T12:00:00Z", "en-US")).toBe("Resets Jul 14");
  });

  it.each([
    [130, 100],
    [-5, 0],
    [42.5, 42.5],
    [Number.NaN, 0],
  ])("a percentage of %d fills %d%% of the bar", (pct, width) => {
    expect(clampPercent(pct)).toBe(width);
  });
});

describe("Account section", () => {
  const bars = () => screen.getAllByRole("progressbar").map((b) => (b as HTMLElement).style.width);

  it("starts from the account's usage, fetches at once and every 60 s while shown, and stops when left", async () => {
    const t = new FakeTransport();
    let pct = 50;
    t.on("fetch_usage", () => ({ ...account().usage, session: { pct_used: pct++, resets_at: "2030-01-01T00:00:00Z" } }));
    setTransport(t);
    const view = render(<AccountSection account={account()} setAccount={() => {}} />);
    expect(bars()).toEqual(["42%", "10%"]);
    expect(screen.getByText("ada@example.org")).toBeTruthy();
    expect(screen.getByText("Pro")).toBeTruthy();
    await settleTimers();
    expect(bars()[0]).toBe("50%");
    await settleTimers(USAGE_REFRESH_MS);
    expect(t.callsOf("fetch_usage")).toHaveLength(2);
    expect(bars()[0]).toBe("51%");
    view.unmount();
    await settleTimers(USAGE_REFRESH_MS * 3);
    expect(t.callsOf("fetch_usage")).toHaveLength(2);
  });

  it("a failed usage fetch leaves the usage shown as it was", async () => {
    const failing = new FakeTransport().on("fetch_usage", () => {
      throw "offline";
    });
    setTransport(failing);
    render(<AccountSection account={account()} setAccount={() => {}} />);
    await settleTimers();
    expect(bars()).toEqual(["42%", "10%"]);
  });

  it("log out that fails still signs out in the view, after an error toast", async () => {
    const t = new FakeTransport().on("fetch_usage", () => account().usage).on("auth_logout", () => {
      throw "cannot reach backend: connection refused";
    });
    setTransport(t);
    const error = vi.spyOn(toaster, "error").mockReturnValue("toast");
    const setAccount = vi.fn<(a: AccountInfo | null) => void>();
    render(<AccountSection account={account()} setAccount={setAccount} />);
    fireEvent.click(screen.getByRole("button", { name: "Log out" }));
    await settleTimers();
    expect(error).toHaveBeenCalledWith("cannot reach backend: connection refused");
    expect(setAccount.mock.calls).toEqual([[null]]);
  });
});

describe("Browser section", () => {
  it("an event before the status answered changes nothing; after it, only the badge flips", async () => {
    let answer: (s: unknown) => void = () => {};
    const t = new FakeTransport().on("browser_status", () => new Promise((resolve) => (answer = resolve)));
    setTransport(t);
    render(<BrowserSection />);
    await settleTimers();
    act(() => t.emit("browser:status", true));
    expect(screen.getByText("Not connected")).toBeTruthy();
    expect(screen.getAllByText("—")).toHaveLength(2);
    expect(screen.getByRole("button", { name: "Copy token" })).toHaveProperty("disabled", true);

    await act(async () => answer({ connected: false, token: "abc-123", port: 9000 }));
    expect(screen.getByText("9000")).toBeTruthy();
    expect(screen.getByText("abc-123")).toBeTruthy();
    act(() => t.emit("browser:status", true));
    expect(screen.getByText("Connected")).toBeTruthy();
    expect(screen.getByText("9000")).toBeTruthy();
  });

  it("an empty token shows an empty box and cannot be copied", async () => {
    setTransport(new FakeTransport().on("browser_status", { connected: false, token: "", port: 8765 }));
    render(<BrowserSection />);
    await settleTimers();
    expect(document.querySelector("[data-token]")?.textContent).toBe("");
    expect(screen.getByRole("button", { name: "Copy token" })).toHaveProperty("disabled", true);
  });

  it("copying the token shows a check mark for 1.5 s; a refused clipboard is an error toast", async () => {
    setTransport(new FakeTransport().on("browser_status", { connected: true, token: "abc-123", port: 8765 }));
    const refused = new DOMException("Write permission denied.", "NotAllowedError");
    const writeText = vi.fn().mockResolvedValueOnce(undefined).mockRejectedValueOnce(refused);
    Object.defineProperty(navigator, "clipboard", { value: { writeText }, configurable: true });
    const error = vi.spyOn(toaster, "error").mockReturnValue("toast");
    render(<BrowserSection />);
    await settleTimers();
    const copy = screen.getByRole("button", { name: "Copy token" });
    fireEvent.click(copy);
    await settleTimers();
    expect(writeText).toHaveBeenCalledWith("abc-123");
    expect(document.querySelector("[data-copied]")).not.toBeNull();
    await settleTimers(1500);
    expect(document.querySelector("[data-copied]")).toBeNull();
    fireEvent.click(copy);
    await settleTimers();
    // A plain message, not the browser's exception text.
    expect(error.mock.calls).toEqual([[COPY_FAILED]]);
    expect(document.querySelector("[data-copied]")).toBeNull();
  });
});

describe("Memory section", () => {
  const entry = (id: string, content: string) => ({ id, content, created_at: "2030-01-01T00:00:00Z" });

  it("forgets entries; a failed forget keeps the entry; forgetting the last shows the empty text", async () => {
    let fail = true;
    const t = new FakeTransport()
      .on("memory_list", [entry("m1", "Prefers metric units")])
      .on("memory_delete", () => {
        if (fail) throw "Backend error (500 Internal Server Error): boom";
        return null;
      });
    setTransport(t);
    const error = vi.spyOn(toaster, "error").mockReturnValue("toast");
    render(<MemorySection />);
    expect(screen.getByText("Loading…")).toBeTruthy();
    await settleTimers();
    fireEvent.click(screen.getByRole("button", { name: "Forget this" }));
    await settleTimers();
    expect(error).toHaveBeenCalledWith("Backend error (500 Internal Server Error): boom");
    expect(screen.getByText("Prefers metric units")).toBeTruthy();

    fail = false;
    fireEvent.click(screen.getByRole("button", { name: "Forget this" }));
    await settleTimers();
    expect(t.callsOf("memory_delete")).toEqual([{ id: "m1" }, { id: "m1" }]);
    expect(screen.getByText(EMPTY_MEMORY_TEXT)).toBeTruthy();
  });

  it("a failed list shows the empty text", async () => {
    setTransport(
      new FakeTransport().on("memory_list", () => {
        throw "Not signed in — sign in from Settings.";
      }),
    );
    render(<MemorySection />);
    await settleTimers();
    expect(screen.getByText(EMPTY_MEMORY_TEXT)).toBeTruthy();
  });
});
