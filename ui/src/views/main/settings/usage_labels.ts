// The reset labels of the usage bars.

const MINUTE_MS = 60_000;
// Beyond this many hours the countdown counts days and hours.
const HOURS_SHOWN_UP_TO = 48;

// The session window's countdown until `resetsAt`, as of `now` (milliseconds since the epoch). A time
// that cannot be read gives no label; one more than 48 hours ahead is counted in days and hours.
export function sessionResetLabel(resetsAt: string | null | undefined, now: number): string {
  const at = Date.parse(resetsAt ?? "");
  if (Number.isNaN(at)) return "";
  const left = at - now;
  if (left <= 0) return "resets shortly";
  const minutes = Math.round(left / MINUTE_MS); // half a minute counts up
  const hours = Math.floor(minutes / 60);
  const rest = minutes % 60;
  if (hours === 0) return `resets in ${rest}m`;
  if (minutes > HOURS_SHOWN_UP_TO * 60) {
    const days = Math.floor(hours / 24);
    const dayHours = hours % 24;
    return dayHours === 0 ? `Resets in ${days}d` : `Resets in ${days}d ${dayHours}h`;
  }
  if (rest === 0) return `Resets in ${hours}h`;
  return `Resets in ${hours}h ${rest}m`;
}

// The weekly window's reset date: abbreviated month and day in the system's locale, past or not.
export function weeklyResetLabel(resetsAt: string | null | undefined, locale?: string): string {
  const at = Date.parse(resetsAt ?? "");
  if (Number.isNaN(at)) return "";
  return `Resets ${new Date(at).toLocaleDateString(locale, { month: "short", day: "numeric" })}`;
}

// A usage percentage as a bar width: clamped to 0-100, anything unreadable as 0.
export function clampPercent(pct: number): number {
  if (!Number.isFinite(pct)) return 0;
  return Math.min(100, Math.max(0, pct));
}
