// Shows the pairing state on the toolbar button (badge and tooltip) and hands it to the options page
// through the session storage.
import { describeStatus, type PairingStatus } from "../shared/settings";

const BADGES: Record<PairingStatus["state"], { text: string; color: string }> = {
  paired: { text: "ON", color: "#1a7f37" },
  connecting: { text: "…", color: "#6e7781" },
  unreachable: { text: "OFF", color: "#6e7781" },
  unconfigured: { text: "OFF", color: "#6e7781" },
  wrong_token: { text: "KEY", color: "#cf222e" },
};

export async function showStatus(status: PairingStatus): Promise<void> {
  const badge = BADGES[status.state];
  await Promise.allSettled([
    chrome.action.setBadgeText({ text: badge.text }),
    chrome.action.setBadgeBackgroundColor({ color: badge.color }),
    chrome.action.setTitle({ title: `kivo: ${describeStatus(status)}` }),
    chrome.storage.session.set({ status }),
  ]);
}
