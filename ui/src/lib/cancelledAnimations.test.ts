import { afterEach, describe, expect, it } from "vitest";
import { releaseCancelledAnimations, resetCancelledAnimationsForTest } from "./cancelledAnimations";

const documentTimeline = { kind: "document timeline" };

// A stand-in for the engine's animation (jsdom has none): a play state and a settable timeline.
class EngineAnimation {
  playState: AnimationPlayState = "running";
  timeline: object | null = documentTimeline;
  played = 0;
  cancel() {
    this.playState = "idle";
  }
  play() {
    this.played++;
    this.playState = this.timeline ? "running" : "paused";
  }
  pause() {
    this.playState = "paused";
  }
  reverse() {
    this.play();
  }
  finish() {
    this.playState = "finished";
  }
}

function install() {
  class Wrapped extends EngineAnimation {}
  releaseCancelledAnimations(Wrapped.prototype as unknown as Animation);
  return Wrapped;
}

afterEach(() => resetCancelledAnimationsForTest());

describe("releaseCancelledAnimations", () => {
  it("takes the timeline of a cancelled animation and leaves running and finished ones theirs", () => {
    const Animation = install();
    const cancelled = new Animation();
    const running = new Animation();
    const finished = new Animation();
    finished.finish();

    cancelled.cancel();

    expect(cancelled.timeline).toBeNull();
    expect(running.timeline).toBe(documentTimeline);
    expect(finished.timeline).toBe(documentTimeline);
  });

  it.each(["play", "reverse", "pause", "finish"] as const)("gives the timeline back before %s", (method) => {
    const Animation = install();
    const animation = new Animation();
    animation.cancel();
    animation[method]();
    expect(animation.timeline).toBe(documentTimeline);
    if (method === "play") expect(animation.playState).toBe("running");
  });

  it("leaves an animation without a timeline, and one given another timeline since, as they are", () => {
    const Animation = install();
    const detached = new Animation();
    detached.timeline = null;
    detached.cancel();
    detached.play();
    expect(detached.timeline).toBeNull();

    const moved = new Animation();
    moved.cancel();
    const scroll = { kind: "scroll timeline" };
    moved.timeline = scroll;
    moved.play();
    expect(moved.timeline).toBe(scroll);
  });

  it("wraps the methods once however often the page starts", () => {
    const Animation = install();
    const cancel = Animation.prototype.cancel;
    releaseCancelledAnimations(Animation.prototype as unknown as globalThis.Animation);
    expect(Animation.prototype.cancel).toBe(cancel);
  });
});
