// Cancelled animations give up their timeline, so the web engine can let them go.
//
// The views animate through the motion library, which runs opacity and transform animations as the
// engine's own animations (Element.animate, new Animation) and cancels each one once it has ended. The web
// engine keeps an animation, the object the page sees of it and its effect for as long as the animation
// has a timeline, whether it still plays or not: every ended fade of a transcript entry, a tooltip or a
// screen stayed in the page for the life of the page (about ten for each agent run shown). A cancelled
// animation shows nothing, so it leaves its timeline when it is cancelled; if it is played again, it gets
// it back first.

type Released = WeakMap<Animation, AnimationTimeline>;

let installed = false;

// Wraps the cancel, play, pause, reverse and finish methods of the page's animations once; later calls do
// nothing.
export function releaseCancelledAnimations(proto: Animation | undefined = globalThis.Animation?.prototype): void {
  if (installed || !proto || typeof proto.cancel !== "function") return;
  installed = true;
  const released: Released = new WeakMap();
  const cancel = proto.cancel;
  proto.cancel = function (this: Animation) {
    cancel.call(this);
    const timeline = this.timeline;
    if (timeline && this.playState === "idle") {
      try {
        this.timeline = null;
        released.set(this, timeline);
      } catch {
        // An engine without a settable timeline keeps it.
      }
    }
  };
  for (const name of ["play", "pause", "reverse", "finish"] as const) {
    const method = proto[name];
    if (typeof method !== "function") continue;
    proto[name] = function (this: Animation) {
      const timeline = released.get(this);
      if (timeline) {
        released.delete(this);
        if (this.timeline === null) this.timeline = timeline;
      }
      method.call(this);
    };
  }
}

// For tests: lets releaseCancelledAnimations wrap again.
export function resetCancelledAnimationsForTest(): void {
  installed = false;
}
