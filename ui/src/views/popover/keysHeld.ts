// The keys held down in the popover's window. A window that hides while a key is still down leaves that
// key's release to whichever window the user types in next, and the popover's next opening then lost the
// first key typed into it. So the popover hides (and hands the focus back for a paste) only once every key
// pressed in it has been released.

// How long a hide waits at most for the keys to come up (a release that never comes: the key went up
// in another window).
export const KEY_RELEASE_WAIT_MS = 1000;

export interface KeysHeld {
  // Resolves once no key pressed in the window is down any more (at once when none is), or after
  // KEY_RELEASE_WAIT_MS.
  released(): Promise<void>;
  // Stops listening to the window; pending waits resolve.
  stop(): void;
}

// Starts following the keys of `target`. Its listeners run in the capture phase, before the view's own
// handlers, so that a handler of a key press already sees that key as held.
export function followKeys(target: Window = window): KeysHeld {
  const down = new Set<string>();
  let waiting: (() => void)[] = [];
  const name = (e: KeyboardEvent) => e.code || e.key;
  const settle = () => {
    if (down.size > 0) return;
    const done = waiting;
    waiting = [];
    for (const resolve of done) resolve();
  };
  const onDown = (e: KeyboardEvent) => void down.add(name(e));
  const onUp = (e: KeyboardEvent) => {
    down.delete(name(e));
    // The release a hide waited for is the hide's: handled here, so that the web view does not hand it
    // back to a window that is going away.
    if (down.size === 0 && waiting.length > 0) e.preventDefault();
    settle();
  };
  // A window without the focus gets no releases: whatever was down is taken as up.
  const onBlur = () => {
    down.clear();
    settle();
  };
  target.addEventListener("keydown", onDown, true);
  target.addEventListener("keyup", onUp, true);
  target.addEventListener("blur", onBlur);
  return {
    released() {
      if (down.size === 0) return Promise.resolve();
      return new Promise<void>((resolve) => {
        const timer = setTimeout(() => {
          waiting = waiting.filter((w) => w !== finish);
          resolve();
        }, KEY_RELEASE_WAIT_MS);
        const finish = () => {
          clearTimeout(timer);
          resolve();
        };
        waiting.push(finish);
      });
    },
    stop() {
      target.removeEventListener("keydown", onDown, true);
      target.removeEventListener("keyup", onUp, true);
      target.removeEventListener("blur", onBlur);
      down.clear();
      settle();
    },
  };
}
