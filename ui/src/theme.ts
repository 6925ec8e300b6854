// Keeps the page's palette in step with the theme setting.
import { getConfig } from "./ipc/commands";
import { EVENTS } from "./ipc/events";
import { listen } from "./ipc/client";

// "light" and "dark" fix the palette; any other value lets the style sheet follow the system.
export function applyTheme(theme: unknown, root: HTMLElement = document.documentElement): void {
  if (theme === "light" || theme === "dark") root.setAttribute("data-theme", theme);
  else root.removeAttribute("data-theme");
}

// Reads the setting once and follows "theme-changed". The two are not ordered: whichever value arrives
// last stays. A failed read leaves the page following the system, silently.
export function startTheme(): void {
  getConfig().then(
    (config) => applyTheme(config?.theme),
    () => {},
  );
  listen<string>(EVENTS.themeChanged, (event) => applyTheme(event.payload)).catch(() => {});
}
