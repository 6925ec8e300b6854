import { act } from "react";
import { fireEvent, render, screen } from "@testing-library/react";
import { afterAll, beforeAll, describe, expect, it, vi } from "vitest";
import { Button } from "./Button";
import { placeTooltip } from "./Tooltip";
import { Badge } from "./Badge";
import { cn } from "../lib/cn";

// One fake clock for the whole file: the animation frame loop is shared by every test, and a frame it
// requested from a clock that was thrown away would never come.
beforeAll(() => vi.useFakeTimers());
afterAll(() => vi.useRealTimers());

const settle = (ms: number) => act(async () => vi.advanceTimersByTime(ms));
const hint = () => document.querySelector('[role="tooltip"]');

describe("Button", () => {
  it("while loading is disabled, keeps its content in place but invisible and shows a spinner", () => {
    const onClick = vi.fn();
    render(
      <Button loading onClick={onClick} startIcon={<i data-testid="icon" />}>
        Save
      </Button>,
    );
    const button = screen.getByRole("button");
    expect(button).toHaveProperty("disabled", true);
    expect(button.getAttribute("aria-busy")).toBe("true");
    expect(button.className).toContain("cursor-wait");
    const content = screen.getByText("Save");
    expect(content.className).toContain("opacity-0");
    expect(screen.getByRole("button", { name: "Save" })).toBe(button);
    expect(content.contains(screen.getByTestId("icon"))).toBe(true);
    expect(button.querySelector(".animate-spin")).not.toBeNull();
    fireEvent.click(button);
    expect(onClick).not.toHaveBeenCalled();
  });

  it("a primary click adds one ripple at a time and takes it away after 300 ms", async () => {
    const onClick = vi.fn();
    render(<Button onClick={onClick}>Go</Button>);
    const button = screen.getByRole("button");
    fireEvent.click(button, { clientX: 5, clientY: 5 });
    fireEvent.click(button, { clientX: 9, clientY: 9 });
    expect(onClick).toHaveBeenCalledTimes(2);
    expect(button.querySelectorAll("[data-ripple]")).toHaveLength(1);
    await settle(299);
    expect(button.querySelector("[data-ripple]")).not.toBeNull();
    await settle(1);
    expect(button.querySelector("[data-ripple]")).toBeNull();
  });

  it("a ghost button shows no ripple", () => {
    render(<Button variant="ghost">Go</Button>);
    fireEvent.click(screen.getByRole("button"));
    expect(screen.getByRole("button").querySelector("[data-ripple]")).toBeNull();
  });

  it("lets the caller's classes override the size's", () => {
    render(
      <Button size="xs" className="h-[50px]">
        Go
      </Button>,
    );
    const classes = screen.getByRole("button").className.split(" ");
    expect(classes).toContain("h-[50px]");
    expect(classes).not.toContain("h-[28px]");
  });

  it("shows its hint through a Tooltip after the delay, with no title of its own", async () => {
    render(<Button title="Send the request">Send</Button>);
    const button = screen.getByRole("button");
    expect(button.hasAttribute("title")).toBe(false);
    fireEvent.mouseEnter(button);
    await settle(199);
    expect(hint()).toBeNull();
    await settle(1);
    expect(hint()?.textContent).toBe("Send the request");
    fireEvent.mouseLeave(button);
    await settle(1000);
    expect(hint()).toBeNull();
  });
});

describe("Tooltip", () => {
  it("a click toggles the hint at once and a press outside hides it", async () => {
    render(
      <>
        <Button tooltip="Hint" variant="ghost">
          Trigger
        </Button>
        <p>outside</p>
      </>,
    );
    fireEvent.click(screen.getByRole("button"));
    await settle(0);
    expect(hint()).not.toBeNull();
    fireEvent.mouseDown(hint()!);
    await settle(1000);
    expect(hint()).not.toBeNull();
    fireEvent.mouseDown(screen.getByText("outside"));
    await settle(1000);
    expect(hint()).toBeNull();
  });

  it("describes its trigger by the hint's text, shown or not, unless the hint is the trigger's name", async () => {
    render(
      <>
        <Button tooltip="Stop this run" aria-describedby="status">
          Stop
        </Button>
        <Button tooltip="Send" aria-label="Send" />
        <p id="status">Working</p>
      </>,
    );
    const description = (button: HTMLElement) =>
      (button.getAttribute("aria-describedby") ?? "")
        .split(" ")
        .filter(Boolean)
        .map((id) => document.getElementById(id)?.textContent);
    const stop = screen.getByRole("button", { name: "Stop" });
    expect(description(stop)).toEqual(["Working", "Stop this run"]);
    fireEvent.focus(stop);
    await settle(1000);
    expect(hint()?.textContent).toBe("Stop this run");
    expect(description(stop)).toEqual(["Working", "Stop this run"]);
    expect(screen.getByRole("button", { name: "Send" }).hasAttribute("aria-describedby")).toBe(false);
  });

  it("leaving before the delay cancels the pending show", async () => {
    render(<Button tooltip="Hint">Trigger</Button>);
    const button = screen.getByRole("button");
    fireEvent.mouseEnter(button);
    await settle(150);
    fireEvent.mouseLeave(button);
    await settle(1000);
    expect(hint()).toBeNull();
  });

  const view = { width: 800, height: 600, scrollX: 0, scrollY: 0 };
  const hintBox = { left: 0, top: 0, width: 100, height: 30 };
  it.each([
    ["top, centred above", { left: 350, top: 300, width: 100, height: 40 }, "top", { left: 350, top: 262 }],
    ["left, centred beside", { left: 350, top: 300, width: 100, height: 40 }, "left", { left: 242, top: 305 }],
    ["right, centred beside", { left: 350, top: 300, width: 100, height: 40 }, "right", { left: 458, top: 305 }],
    ["top near the left edge", { left: 0, top: 300, width: 20, height: 20 }, "top", { left: 8, top: 262 }],
    ["top near the top edge", { left: 350, top: 2, width: 100, height: 20 }, "top", { left: 350, top: 8 }],
    ["right near the right edge", { left: 760, top: 300, width: 30, height: 30 }, "right", { left: 692, top: 300 }],
    ["left near the bottom edge", { left: 350, top: 590, width: 30, height: 30 }, "left", { left: 242, top: 562 }],
  ] as const)("places %s, 8 px inside the viewport", (_name, trigger, position, expected) => {
    expect(placeTooltip(trigger, hintBox, position, view)).toEqual(expected);
  });

  it("adds the page's scroll offsets", () => {
    const at = placeTooltip({ left: 350, top: 300, width: 100, height: 40 }, hintBox, "top", {
      ...view,
      scrollX: 10,
      scrollY: 500,
    });
    expect(at).toEqual({ left: 360, top: 762 });
  });
});

describe("Badge and class names", () => {
  it("a badge is its colour on the same colour at alpha 0x25, with a dot unless told otherwise", () => {
    const { container, rerender } = render(<Badge variant="blue">Pro</Badge>);
    const badge = container.firstElementChild as HTMLElement;
    expect(badge.style.color).toBe("rgb(7, 144, 232)");
    expect(badge.style.backgroundColor).toBe("rgba(7, 144, 232, 0.145)");
    expect(badge.querySelectorAll("span")).toHaveLength(1);
    rerender(<Badge showDot={false}>Pro</Badge>);
    expect((container.firstElementChild as HTMLElement).querySelector("span")).toBeNull();
  });

  it("cn joins parts, drops empty ones and lets the later utility win", () => {
    expect(cn("px-2 py-1", false, null, undefined, "", "px-4", { hidden: false, block: true })).toBe("py-1 px-4 block");
  });
});
