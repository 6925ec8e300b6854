// The home screen's greeting: by the hour of the day, addressed with the account's first name.

export type DayBucket = "morning" | "afternoon" | "evening" | "night";

export function dayBucket(hour: number): DayBucket {
  if (hour < 5) return "night";
  if (hour < 12) return "morning";
  if (hour < 17) return "afternoon";
  if (hour < 21) return "evening";
  return "night";
}

// The first whitespace-separated word of the trimmed name (the trimmed name when that word is empty).
export function greetingName(name: string | null | undefined): string {
  const trimmed = (name ?? "").trim();
  return trimmed.split(/\s+/)[0] || trimmed;
}

const GREETINGS: Record<DayBucket, ((name: string) => string)[]> = {
  morning: [(n) => `Good morning, ${n}`, (n) => `Namaste, ${n}`, (n) => `Rise and shine, ${n}`],
  afternoon: [(n) => `Good afternoon, ${n}`, (n) => `Hope your day's going well, ${n}`, (n) => `Chai break, ${n}?`],
  evening: [(n) => `Good evening, ${n}`, (n) => `Winding down, ${n}?`, (n) => `Evening, ${n}`],
  night: [(n) => `Burning the midnight oil, ${n}?`, (n) => `Still going, ${n}?`, (n) => `Working late, ${n}`],
};

// One of the bucket's three greetings, each equally likely.
export function pickGreeting(name: string | null | undefined, hour: number, random: () => number = Math.random): string {
  const options = GREETINGS[dayBucket(hour)];
  return options[Math.min(options.length - 1, Math.floor(random() * options.length))](greetingName(name));
}
