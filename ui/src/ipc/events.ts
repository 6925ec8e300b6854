// Names of the native events the page listens to, and the hook through which views subscribe.
import { useEffect, useRef } from "react";
import { listen, type KivoEvent } from "./client";

export const EVENTS = {
  themeChanged: "theme-changed",
  updateStatus: "update-status",
  authSignedOut: "auth:signed-out",
  appOpened: "app-opened",
  agentEvent: "agent:event",
  homeFocus: "home:focus",
  runsChanged: "runs:changed",
  selectionCapturing: "selection:capturing",
  selectionNew: "selection:new",
  browserStatus: "browser:status",
  // Sent by the shell whenever any window of the application gains focus.
  windowFocus: "window:focus",
} as const;

// Subscribes while the component is mounted. The latest `handler` is called; changing it does not
// subscribe again. On unmount the subscription is ended once it has been registered.
export function useEvent<T>(event: string, handler: (event: KivoEvent<T>) => void): void {
  const latest = useRef(handler);
  latest.current = handler;
  useEffect(() => {
    const unlisten = listen<T>(event, (e) => latest.current(e));
    unlisten.catch(() => {});
    return () => {
      unlisten.then((stop) => stop()).catch(() => {});
    };
  }, [event]);
}
