// The Shortcuts section: the two global hotkeys, recorded from key presses, or — where the desktop does
// not let the program register global shortcuts — the commands to bind by hand; and a button that runs
// the selection action at once.
import { useCallback } from "react";
import { CircleAlert, Keyboard, MousePointerClick } from "lucide-react";
import { triggerPopoverNow } from "../../../ipc/commands";
import type { AppConfig, PlatformInfo } from "../../../ipc/types";
import { CopyButton } from "./CopyButton";
import { ShortcutRecorder } from "./ShortcutRecorder";
import { withKey } from "./useSettingsRecord";

export interface ShortcutsSectionProps {
  record: AppConfig;
  edit: (edit: (record: AppConfig) => AppConfig) => void;
  platform: PlatformInfo;
}

export function ShortcutsSection({ record, edit, platform }: ShortcutsSectionProps) {
  const setHotkey = useCallback((text: string) => edit(withKey("hotkey", text)), [edit]);
  const setRecordHotkey = useCallback((text: string) => edit(withKey("record_hotkey", text)), [edit]);
  return (
    <section className="settings-card">
      <header className="settings-card-head">
        <span className="settings-card-icon">
          <Keyboard size={16} />
        </span>
        <div>
          <h2>Shortcuts</h2>
          <p>Global keys that work from any app.</p>
        </div>
      </header>
      {platform.hotkey_in_app ? (
        <>
          <ShortcutRecorder
            label="Selection popover"
            hint="Select text anywhere, then press this to open the AI popover."
            value={record.hotkey}
            onChange={setHotkey}
          />
          <ShortcutRecorder
            label="Start / stop recording"
            hint="Toggle the meeting recorder without opening the app."
            value={record.record_hotkey}
            onChange={setRecordHotkey}
          />
          <p className="settings-note">
            <CircleAlert size={13} /> These bind directly. Pick a combo another app isn't already using, or it won't
            fire.
          </p>
        </>
      ) : (
        <ManualBinding wayland={platform.wayland} />
      )}
      <button type="button" className="settings-test" onClick={() => void triggerPopoverNow().catch(() => {})}>
        <MousePointerClick size={14} /> Test popover on current selection
      </button>
    </section>
  );
}

const MANUAL_COMMANDS = [
  { label: "Open the selection popover", command: "kivo --trigger" },
  { label: "Start / stop recording", command: "kivo --record" },
];

// For desktops where a program cannot register a global shortcut itself: the commands to bind in the
// system's keyboard settings.
function ManualBinding({ wayland }: { wayland: boolean }) {
  return (
    <div className="flex flex-col gap-[16px]">
      <div className="flex gap-[10px] rounded-[12px] border border-(--warn-border) bg-(--warn-bg) px-[14px] py-[12px] text-[12.5px] leading-relaxed text-(--warn)">
        <CircleAlert size={15} className="mt-[2px] shrink-0" />
        <p>
          {wayland ? "Wayland" : "Your Linux desktop"} won't let an app register a global shortcut, so kivo can't set
          this from here. Bind a <strong>custom keyboard shortcut</strong> in your system settings instead — point it
          at the commands below.
        </p>
      </div>
      {MANUAL_COMMANDS.map(({ label, command }) => (
        <div key={command} className="flex flex-col gap-[6px]">
          <span className="text-[12.5px] font-medium text-muted-foreground">{label}</span>
          <div className="flex items-center gap-[8px] rounded-[12px] border border-(--glass-border) bg-secondary py-[6px] pr-[6px] pl-[12px]">
            <code className="min-w-0 flex-1 truncate font-mono text-[12px]">{command}</code>
            <CopyButton text={command} title="Copy command" label={`Copy command: ${command}`} plain />
          </div>
        </div>
      ))}
      <p className="text-[12px] text-muted-foreground">
        On GNOME: Settings → Keyboard → View and Customize Shortcuts → Custom Shortcuts → +, paste a command above,
        and assign a key such as Ctrl+Alt+Space.
      </p>
    </div>
  );
}
