// Typing into the composer renders the composer alone: the list of chats and the transcript beside it are
// not rendered again with each key (a long list and a long transcript made every key slow, and the page's
// engine kept part of what each render made).
import { fireEvent, render, screen } from "@testing-library/react";
import { describe, expect, it, vi } from "vitest";
import { fakeClockWithoutAnimations } from "../../../testing/fake_clock";
import type { AccountInfo } from "../../../ipc/types";
import { freshRecord, type RunRecord } from "../runs/runRecord";
import { AgentTab } from "./AgentTab";

const renders = vi.hoisted(() => ({ dots: 0, transcripts: 0 }));
vi.mock("./runStatus", async (original) => {
  const actual = await original<typeof import("./runStatus")>();
  return {
    ...actual,
    StatusDot: (props: Parameters<typeof actual.StatusDot>[0]) => {
      renders.dots++;
      return actual.StatusDot(props);
    },
  };
});
vi.mock("../transcript/RunTranscript", () => ({
  RunTranscript: () => {
    renders.transcripts++;
    return <div data-testid="run-transcript" />;
  },
}));

fakeClockWithoutAnimations();

const usage = { session: { pct_used: 0, resets_at: "" }, weekly: { pct_used: 0, resets_at: "" } };
const account: AccountInfo = { email: "ada@example.org", name: "Ada", plan: { id: "f", name: "Free" }, usage };

describe("typing into the composer", () => {
  it("renders neither the list of chats nor the transcript again", () => {
    const runs: RunRecord[] = ["r1", "r2", "r3"].map((id, i) => ({ ...freshRecord(id, i), title: id, status: "done" }));
    const noop = () => {};
    const resolved = () => Promise.resolve();
    render(
      <AgentTab account={account} runs={runs} selectedId="r2" select={noop} spawn={resolved} send={resolved}
        confirm={noop} cancel={noop} remove={noop} />,
    );
    expect(renders.dots).toBeGreaterThanOrEqual(4); // a row each and the header
    expect(renders.transcripts).toBeGreaterThanOrEqual(1);
    const before = { ...renders };
    const input = screen.getByRole("textbox", { name: "Message" });
    for (const text of ["h", "he", "hel", "hell", "hello"]) fireEvent.change(input, { target: { value: text } });
    expect((input as HTMLTextAreaElement).value).toBe("hello");
    expect(renders).toEqual(before);
  });
});
