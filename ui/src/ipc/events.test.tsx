import { act, useState } from "react";
import { render, screen } from "@testing-library/react";
import { describe, expect, it } from "vitest";
import { FakeTransport } from "../testing/fake_transport";
import { setTransport } from "./transport";
import { useEvent } from "./events";

function Runs() {
  const [runs, setRuns] = useState<string[]>([]);
  useEvent<string[]>("runs:changed", (e) => setRuns(e.payload));
  return <p>{runs.join(",") || "none"}</p>;
}

describe("useEvent", () => {
  it("subscribes while mounted and unsubscribes once unmounted", async () => {
    const transport = new FakeTransport();
    setTransport(transport);
    const { unmount } = render(<Runs />);
    await act(async () => {});
    expect(transport.listenerCount("runs:changed")).toBe(1);
    act(() => transport.emit("runs:changed", ["a", "b"]));
    expect(screen.getByText("a,b")).toBeTruthy();
    unmount();
    await act(async () => {});
    expect(transport.listenerCount("runs:changed")).toBe(0);
  });
});
