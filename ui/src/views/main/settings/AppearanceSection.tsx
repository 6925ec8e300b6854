// The Appearance section: the theme (saved at once) and launch at startup.
import { useEffect, useRef, type KeyboardEvent } from "react";
import { motion } from "motion/react";
import * as Switch from "@radix-ui/react-switch";
import { Monitor, Moon, Palette, Power, Sun, type LucideIcon } from "lucide-react";
import type { AppConfig } from "../../../ipc/types";
import { cn } from "../../../lib/cn";
import { rovingIndex } from "../../../lib/roving";
import { SectionCard } from "./SectionCard";
import { withKey } from "./useSettingsRecord";

export const THEME_OPTIONS: readonly { value: string; label: string; Icon: LucideIcon }[] = [
  { value: "system", label: "System", Icon: Monitor },
  { value: "light", label: "Light", Icon: Sun },
  { value: "dark", label: "Dark", Icon: Moon },
];

const HIGHLIGHT_SPRING = { type: "spring", duration: 0.4, bounce: 0.15 } as const;

export interface AppearanceSectionProps {
  record: AppConfig;
  edit: (edit: (record: AppConfig) => AppConfig) => void;
  editNow: (edit: (record: AppConfig) => AppConfig) => void;
}

export function AppearanceSection({ record, edit, editNow }: AppearanceSectionProps) {
  const chooseTheme = (value: string) => editNow(withKey("theme", value));

  // A theme the control does not offer (a hand-edited "Dark", say) becomes its first option, saved at
  // once; an empty theme marks no option and is left alone.
  const checked = useRef(false);
  useEffect(() => {
    if (checked.current) return;
    checked.current = true;
    if (record.theme !== "" && !THEME_OPTIONS.some((o) => o.value === record.theme)) chooseTheme(THEME_OPTIONS[0].value);
  }, []);

  // One Tab stop for the group: the chosen option, or the first when none is chosen. The arrow keys move
  // to the next or previous option and choose it, as Home and End do with the first and the last.
  const radios = useRef<(HTMLButtonElement | null)[]>([]);
  const chosenIndex = THEME_OPTIONS.findIndex((o) => o.value === record.theme);
  const onRadioKey = (event: KeyboardEvent, index: number) => {
    const next = rovingIndex(event.key, index, THEME_OPTIONS.length, "both");
    if (next === null) return;
    event.preventDefault();
    chooseTheme(THEME_OPTIONS[next].value);
    radios.current[next]?.focus();
  };

  return (
    <>
      <SectionCard Icon={Palette} title="Appearance" subtitle="System follows your OS preference.">
        <div role="radiogroup" aria-label="Theme" className="flex rounded-[10px] bg-muted p-[4px]">
          {THEME_OPTIONS.map(({ value, label, Icon }, index) => {
            const chosen = record.theme === value;
            return (
              <button
                key={value}
                ref={(el) => void (radios.current[index] = el)}
                type="button"
                role="radio"
                aria-checked={chosen}
                tabIndex={index === Math.max(chosenIndex, 0) ? 0 : -1}
                onKeyDown={(e) => onRadioKey(e, index)}
                onClick={() => chooseTheme(value)}
                className={cn(
                  "relative flex min-h-[40px] flex-1 items-center justify-center gap-[8px] rounded-[6px] px-[16px] py-[8px] text-[14px] font-medium transition-colors",
                  chosen ? "text-primary-foreground" : "text-muted-foreground hover:bg-accent",
                )}
              >
                {chosen && (
                  <motion.span
                    layoutId="settings-theme-highlight"
                    transition={HIGHLIGHT_SPRING}
                    className="absolute inset-0 rounded-[6px] bg-primary"
                  />
                )}
                <span className="relative flex items-center gap-[8px]">
                  <Icon size={15} />
                  {label}
                </span>
              </button>
            );
          })}
        </div>
      </SectionCard>
      <SectionCard Icon={Power} title="Startup" subtitle="Have kivo ready as soon as you log in.">
        <div className="flex items-center justify-between gap-[16px]">
          <label htmlFor="launch-at-startup" className="flex flex-col">
            <span className="text-[13px] font-medium">Launch at startup</span>
            <span className="text-[12.5px] text-muted-foreground">
              Starts kivo minimized to the system tray when you sign in.
            </span>
          </label>
          <Switch.Root
            id="launch-at-startup"
            checked={record.launch_at_startup}
            onCheckedChange={(on) => edit(withKey("launch_at_startup", on))}
            className="relative h-[24px] w-[44px] shrink-0 rounded-full bg-input transition-colors data-[state=checked]:bg-primary"
          >
            <Switch.Thumb className="block size-[20px] translate-x-[2px] rounded-full bg-white shadow-sm transition-transform data-[state=checked]:translate-x-[22px]" />
          </Switch.Root>
        </div>
      </SectionCard>
    </>
  );
}
