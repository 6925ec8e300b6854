// The clock of the view tests: one fake clock for a whole test file, with motion's animations finishing at
// once, so that a test sees which screen shows and what it sends, not how it moves.
import { act } from "react";
import { afterAll, beforeAll, vi } from "vitest";
import { MotionGlobalConfig } from "motion/react";

// Call once at the top of a test file. The clock is the file's, not each test's: motion's animation frame
// loop is shared by every test, and a frame it requested from a clock that was thrown away would never come.
export function fakeClockWithoutAnimations(): void {
  beforeAll(() => {
    MotionGlobalConfig.skipAnimations = true;
    vi.useFakeTimers();
  });
  afterAll(() => {
    MotionGlobalConfig.skipAnimations = false;
    vi.useRealTimers();
  });
}

// Moves the clock on by `ms` inside act; the promises a fired timer settles run before the next timer fires.
export const settle = (ms = 0) => act(async () => void (await vi.advanceTimersByTimeAsync(ms)));

// Moves the clock on by `ms` inside act, firing the timers due one after another; the promises they settle
// run only once all of them have fired.
export const settleTimers = (ms = 0) => act(async () => void vi.advanceTimersByTime(ms));
