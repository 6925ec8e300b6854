// The Settings tab of the main view; mounted afresh on every visit. Stands in for the real screen until
// it is built.
import type { AccountInfo } from "../../../ipc/types";
import { ViewName } from "../../ViewName";

export interface SettingsViewProps {
  // The signed-in account.
  account: AccountInfo;
  // Replaces the main view's account; null means signed out (the main view shows sign-in).
  setAccount: (account: AccountInfo | null) => void;
}

export function SettingsView(_props: SettingsViewProps) {
  return <ViewName name="SettingsView" />;
}
