// The extension's service worker: pairs with kivo on start-up and whenever the pairing settings change,
// and carries out kivo's commands.
import { settingsFrom } from "../shared/settings";
import { ACTIONS, tabs } from "./actions";
import { BridgeClient } from "./bridge_client";
import { runCommand } from "./commands";
import { navigationLog } from "./navigation";
import { refBases } from "./page_calls";
import { showStatus } from "./status";

const RECONNECT_ALARM = "kivo-reconnect";

navigationLog();

const client = new BridgeClient({
  connect: (url) => new WebSocket(url),
  onCommand: (frame) => runCommand(frame, ACTIONS),
  onStatus: (status) => void showStatus(status),
});

async function start(): Promise<void> {
  const stored = await chrome.storage.local.get(["port", "token"]).catch(() => ({}));
  client.configure(settingsFrom(stored));
}

chrome.storage.onChanged.addListener((changes, area) => {
  if (area === "local" && ("port" in changes || "token" in changes)) void start();
});

chrome.runtime.onMessage.addListener((message, _sender, reply) => {
  if (message && typeof message === "object" && (message as { type?: unknown }).type === "reconnect") {
    void start().then(() => reply({ ok: true }));
    return true;
  }
  return false;
});

// The browser stops an idle service worker; the alarm wakes it to try again while kivo is away.
chrome.alarms.onAlarm.addListener((alarm) => {
  if (alarm.name === RECONNECT_ALARM) client.wake();
});
void chrome.alarms.create(RECONNECT_ALARM, { periodInMinutes: 0.5 });

chrome.tabs.onRemoved.addListener((tabId) => {
  void tabs.forget(tabId);
  void refBases.forget(tabId);
});

void start();
