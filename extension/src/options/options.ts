// The options page (also the toolbar button's popup): the port and token the user copies from kivo, and
// the pairing state as the service worker reports it.
import {
  DEFAULT_PORT,
  describeStatus,
  settingsFrom,
  validateSettings,
  type PairingStatus,
} from "../shared/settings";

const form = document.getElementById("pairing") as HTMLFormElement;
const port = document.getElementById("port") as HTMLInputElement;
const token = document.getElementById("token") as HTMLInputElement;
const show = document.getElementById("show-token") as HTMLInputElement;
const message = document.getElementById("message") as HTMLElement;
const status = document.getElementById("status") as HTMLElement;

function render(value: unknown): void {
  const current =
    value && typeof value === "object" && "state" in value
      ? (value as PairingStatus)
      : ({ state: "unconfigured", port: null } as PairingStatus);
  status.dataset.state = current.state;
  status.textContent = describeStatus(current);
}

async function load(): Promise<void> {
  const stored = await chrome.storage.local.get(["port", "token"]);
  const settings = settingsFrom(stored);
  port.value = String(settings?.port ?? (typeof stored.port === "number" ? stored.port : DEFAULT_PORT));
  token.value = settings?.token ?? "";
  const session = await chrome.storage.session.get("status");
  render(session.status);
}

show.addEventListener("change", () => {
  token.type = show.checked ? "text" : "password";
});

form.addEventListener("submit", (event) => {
  event.preventDefault();
  const result = validateSettings(port.value, token.value);
  if (typeof result === "string") {
    message.className = "message";
    message.textContent = result;
    return;
  }
  void (async () => {
    await chrome.storage.local.set(result);
    token.value = result.token;
    message.className = "message saved";
    message.textContent = "Saved.";
    await chrome.runtime.sendMessage({ type: "reconnect" }).catch(() => undefined);
  })();
});

chrome.storage.onChanged.addListener((changes, area) => {
  if (area === "session" && changes.status) render(changes.status.newValue);
});

void load();
