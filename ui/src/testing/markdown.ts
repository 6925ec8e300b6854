// Waits, in a view test, until the Markdown views of the page show what `done` asks for: their text is
// parsed in slices (on the page itself in these tests, which have no worker) and put in place by timers.
import { act } from "react";
import { vi } from "vitest";

// The wall clock, also under fake timers.
const realNow = () => (vi.isFakeTimers() ? vi.getRealSystemTime() : Date.now());

// Gives up after `rounds` rounds, and not before 15 s of real time: a slice takes in what fits in its time,
// so a loaded machine needs more of them.
export async function untilMarkdown(done: () => boolean, rounds = 200): Promise<void> {
  const started = realNow();
  const patience = 15_000;
  for (let round = 0; round < rounds || realNow() - started < patience; round++) {
    if (done()) return;
    await act(async () => {
      await import("../components/markdown/renderQueue");
      if (vi.isFakeTimers()) await vi.advanceTimersByTimeAsync(5);
      else await new Promise((resolve) => setTimeout(resolve, 5));
    });
  }
  if (!done()) throw new Error("the Markdown views did not get there");
}
