import { act } from "react";
import { fireEvent } from "@testing-library/react";
import { afterAll, afterEach, beforeAll, beforeEach, describe, expect, it, vi } from "vitest";
import { Toaster, type ToastOptions } from "./toaster";

let toaster: Toaster;

// One fake clock for the whole file (the animation frame loop is shared by every test).
beforeAll(() => vi.useFakeTimers());
afterAll(() => vi.useRealTimers());

beforeEach(() => {
  toaster = new Toaster();
});

afterEach(() => {
  act(() => toaster.clear());
  act(() => vi.advanceTimersByTime(1000));
});

const advance = (ms: number) => act(() => vi.advanceTimersByTime(ms));
// Also settles the promises that exit animations resolve.
const settle = (ms: number) => act(async () => vi.advanceTimersByTime(ms));
const ids = () => toaster.toasts.map((t) => t.id);
const element = (id: string) => document.querySelector<HTMLElement>(`[data-toast-id="${id}"]`)!;

describe("toast defaults", () => {
  it.each<[string, () => string, Partial<Record<string, unknown>>]>([
    ["error without options", () => toaster.error("boom"), { type: "error", variant: "notification", duration: 8000, closable: true }],
    ["error not closable", () => toaster.error("boom", { closable: false }), { variant: "notification", closable: false }],
    ["error with its own duration", () => toaster.error("boom", { duration: 1000 }), { duration: 1000 }],
    ["info without options", () => toaster.info("hi"), { type: "info", variant: "message", duration: 3000, closable: false }],
    ["success", () => toaster.success("ok"), { type: "success", variant: "message", duration: 3000 }],
    ["warning", () => toaster.warning("careful"), { type: "warning", duration: 3000 }],
    ["loading", () => toaster.loading("working"), { type: "loading", variant: "message", duration: 0, closable: false }],
    [
      "notification without duration",
      () => toaster.add({ type: "info", message: "m", variant: "notification" }),
      { variant: "notification", duration: 5000, closable: true },
    ],
    [
      "explicit message variant",
      () => toaster.add({ type: "info", message: "m", variant: "message", closable: true }),
      { variant: "message", duration: 3000, closable: true },
    ],
  ])("%s", (_name, create, expected) => {
    let id = "";
    act(() => void (id = create()));
    const toast = toaster.toasts.find((t) => t.id === id)!;
    expect(toast).toMatchObject(expected);
    expect(toast.id).toMatch(/^toast-\d+-[0-9a-z]{7}$/);
    expect(toast.createdAt).toBe(Date.now());
  });

  it.each([
    ["error", () => toaster.error("e"), 8000],
    ["info", () => toaster.info("i"), 3000],
    ["notification", () => toaster.add({ type: "success", message: "s", variant: "notification" }), 5000],
  ])("%s leaves after %i ms", (_name, create, ms) => {
    act(() => void create());
    advance(ms - 1);
    expect(toaster.toasts).toHaveLength(1);
    advance(1);
    expect(toaster.toasts).toHaveLength(0);
  });

  it("keeps a loading toast until it is updated with a duration", () => {
    let id = "";
    act(() => void (id = toaster.loading("saving")));
    advance(60_000);
    expect(ids()).toEqual([id]);
    act(() => toaster.update(id, { type: "success", message: "saved", duration: 2000 }));
    expect(toaster.toasts[0]).toMatchObject({ type: "success", message: "saved" });
    advance(1999);
    expect(ids()).toEqual([id]);
    advance(1);
    expect(ids()).toEqual([]);
  });

  it("stops an earlier countdown when updated to stay", () => {
    let id = "";
    act(() => void (id = toaster.info("x")));
    act(() => toaster.update(id, { type: "loading", duration: 0 }));
    advance(10_000);
    expect(ids()).toEqual([id]);
  });

  it("ignores ids that are not in the list", () => {
    act(() => void toaster.info("x"));
    act(() => {
      toaster.pause("nope");
      toaster.resume("nope");
      toaster.update("nope", { message: "y" });
      toaster.remove("nope");
    });
    expect(toaster.toasts.map((t) => t.message)).toEqual(["x"]);
  });
});

describe("toast countdown under the pointer", () => {
  it("stays frozen while hovered and while the pointer returns within 800 ms", () => {
    let id = "";
    act(() => void (id = toaster.info("hover me")));
    advance(1000); // 2000 left
    fireEvent.mouseEnter(element(id));
    advance(10_000);
    fireEvent.mouseLeave(element(id));
    advance(700);
    fireEvent.mouseEnter(element(id)); // back within 800 ms: the resume is cancelled
    advance(10_000);
    expect(ids()).toEqual([id]);
    fireEvent.mouseLeave(element(id));
    advance(800 + 1999);
    expect(ids()).toEqual([id]);
    advance(1);
    expect(ids()).toEqual([]);
  });

  it("removes a toast paused with nothing left 800 ms after the pointer leaves", () => {
    let id = "";
    act(() => void (id = toaster.info("x")));
    vi.setSystemTime(Date.now() + 5000); // the clock moved on but the timer has not fired yet
    fireEvent.mouseEnter(element(id));
    fireEvent.mouseLeave(element(id));
    advance(799);
    expect(ids()).toEqual([id]);
    advance(1);
    expect(ids()).toEqual([]);
  });

  it("a toast without countdown ignores the pointer", () => {
    let id = "";
    act(() => void (id = toaster.loading("x")));
    fireEvent.mouseEnter(element(id));
    fireEvent.mouseLeave(element(id));
    advance(10_000);
    expect(ids()).toEqual([id]);
  });

  it("pausing twice keeps the first remaining time", () => {
    let id = "";
    act(() => void (id = toaster.info("x")));
    advance(1000);
    toaster.pause(id);
    advance(1000);
    toaster.pause(id);
    act(() => toaster.resume(id));
    advance(1999);
    expect(ids()).toEqual([id]);
    advance(1);
    expect(ids()).toEqual([]);
  });
});

describe("toast container and layout", () => {
  const container = () => document.getElementById("toast-root");

  it("is created at the first toast and removed 350 ms after the last one left", () => {
    expect(container()).toBeNull();
    let id = "";
    act(() => void (id = toaster.info("x")));
    expect(container()).not.toBeNull();
    act(() => toaster.remove(id));
    advance(349);
    expect(container()).not.toBeNull();
    advance(1);
    expect(container()).toBeNull();
  });

  it("stays when a new toast comes within 350 ms", async () => {
    let id = "";
    act(() => void (id = toaster.info("x")));
    act(() => toaster.remove(id));
    await settle(200);
    act(() => void toaster.success("again"));
    await settle(1000);
    expect(container()).not.toBeNull();
    expect(container()!.textContent).toContain("again");
  });

  it("puts messages top centre and notifications top right, the close button removing its toast", () => {
    const opts: ToastOptions = { type: "warning", message: "card", title: "Heads up", variant: "notification" };
    let card = "";
    act(() => {
      toaster.info("first");
      card = toaster.add(opts);
      toaster.info("second");
    });
    const messages = container()!.querySelector('[data-stack="message"]')!;
    const notifications = container()!.querySelector('[data-stack="notification"]')!;
    expect([...messages.querySelectorAll("[data-toast-id]")].map((e) => e.textContent)).toEqual(["first", "second"]);
    expect(notifications.textContent).toContain("Heads up");
    expect(messages.querySelector("button")).toBeNull();
    act(() => fireEvent.click(element(card).querySelector('button[aria-label="Close"]')!));
    expect(toaster.toasts.map((t) => t.message)).toEqual(["first", "second"]);
  });

  it("shows an action under the message of a notification", () => {
    const onClick = vi.fn();
    act(() => void toaster.add({ type: "info", message: "m", variant: "notification", action: { label: "Undo", onClick } }));
    const button = [...container()!.querySelectorAll("button")].find((b) => b.textContent === "Undo")!;
    act(() => fireEvent.click(button));
    expect(onClick).toHaveBeenCalledOnce();
  });
});
