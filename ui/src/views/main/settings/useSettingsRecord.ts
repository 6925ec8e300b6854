// The Settings tab's working record and its autosave. Every edit makes a new record; 600 ms after the last
// edit (or at once for the theme) the whole record goes back with `set_config`. A save still waiting
// when the screen closes is sent then, not dropped.
import { useCallback, useEffect, useRef, useState } from "react";
import { getConfig, setConfig } from "../../../ipc/commands";
import type { AgentConfig, AppConfig, UserProfile } from "../../../ipc/types";
import { toaster } from "../../../components/toast/toaster";

// A burst of edits (typing) becomes one save this long after the last edit.
export const AUTOSAVE_DELAY_MS = 600;

export const SAVED_TEXT = "Saved";

export interface SaveStatus {
  ok: boolean;
  text: string;
}

export interface SettingsRecord {
  record: AppConfig | null;
  saving: boolean;
  status: SaveStatus | null;
  // Replaces the working record with `edit(record)`; the delayed save follows.
  edit: (edit: (record: AppConfig) => AppConfig) => void;
  // Replaces the working record with `edit(record)` and saves it at once.
  editNow: (edit: (record: AppConfig) => AppConfig) => void;
}

export const withKey = <K extends keyof AppConfig>(key: K, value: AppConfig[K]) => (r: AppConfig): AppConfig => ({
  ...r,
  [key]: value,
});

export const withProfile = <K extends keyof UserProfile>(key: K, value: UserProfile[K]) => (r: AppConfig): AppConfig => ({
  ...r,
  profile: { ...r.profile, [key]: value },
});

export const withAgent = <K extends keyof AgentConfig>(key: K, value: AgentConfig[K]) => (r: AppConfig): AppConfig => ({
  ...r,
  agent: { ...r.agent, [key]: value },
});

// The outcome of `set_config`: null is success, a text is a warning (the record was stored but the
// selection hotkey could not be registered), a rejection is a failure.
function statusOf(reply: unknown): SaveStatus {
  return reply === null || reply === undefined ? { ok: true, text: SAVED_TEXT } : { ok: false, text: String(reply) };
}

export function useSettingsRecord(): SettingsRecord {
  const [record, setRecord] = useState<AppConfig | null>(null);
  const [inFlight, setInFlight] = useState(0);
  const [status, setStatus] = useState<SaveStatus | null>(null);
  // The JSON text of the record last loaded or last handed to a save.
  const lastSent = useRef<string | null>(null);
  const current = useRef<AppConfig | null>(null);
  const timer = useRef<ReturnType<typeof setTimeout> | null>(null);
  const mounted = useRef(true);
  current.current = record;

  useEffect(() => {
    let live = true;
    getConfig().then(
      (loaded) => {
        if (!live) return;
        lastSent.current = JSON.stringify(loaded);
        setRecord(loaded);
      },
      () => {},
    );
    return () => {
      live = false;
    };
  }, []);

  const save = useCallback((toSave: AppConfig) => {
    lastSent.current = JSON.stringify(toSave);
    setInFlight((n) => n + 1);
    setStatus(null);
    setConfig(toSave)
      .then(statusOf, (err: unknown) => ({ ok: false, text: String(err) }))
      .then((outcome) => {
        if (mounted.current) {
          setStatus(outcome);
          setInFlight((n) => n - 1);
        } else if (!outcome.ok) {
          // Sent while the screen was closing: nothing is left to show the status line on.
          toaster.error(outcome.text);
        }
      });
  }, []);

  const cancelTimer = () => {
    if (timer.current !== null) clearTimeout(timer.current);
    timer.current = null;
  };

  // After every change of the working record: a record that differs from the last one sent is saved
  // once no further change has come for AUTOSAVE_DELAY_MS.
  useEffect(() => {
    cancelTimer();
    if (!record || lastSent.current === null || JSON.stringify(record) === lastSent.current) return;
    timer.current = setTimeout(() => {
      timer.current = null;
      save(record);
    }, AUTOSAVE_DELAY_MS);
  }, [record, save]);

  // Leaving the screen sends a save that is still waiting for its timer.
  useEffect(() => {
    mounted.current = true;
    return () => {
      mounted.current = false;
      if (timer.current === null) return;
      cancelTimer();
      if (current.current) save(current.current);
    };
  }, [save]);

  const edit = useCallback((fn: (r: AppConfig) => AppConfig) => {
    const base = current.current;
    if (!base) return;
    const next = fn(base);
    current.current = next;
    setRecord(next);
  }, []);

  const editNow = useCallback(
    (fn: (r: AppConfig) => AppConfig) => {
      const base = current.current;
      if (!base) return;
      const next = fn(base);
      current.current = next;
      save(next);
      setRecord(next);
    },
    [save],
  );

  return { record, saving: inFlight > 0, status, edit, editNow };
}
