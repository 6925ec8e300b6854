// Onboarding: the first-run screen after sign-in, until the settings say `onboarded` and the account has
// a name. Stands in for the real screen until it is built.
import type { AccountInfo } from "../../../ipc/types";
import { ViewName } from "../../ViewName";

export interface OnboardingViewProps {
  // The signed-in account; only `name` is read.
  account: AccountInfo;
  // Replaces the main view's account (with the answer of update_account_name).
  setAccount: (account: AccountInfo | null) => void;
  // Called once the answers are saved: the main view marks the user onboarded and shows its home.
  onDone: () => void;
}

export function OnboardingView(_props: OnboardingViewProps) {
  return <ViewName name="OnboardingView" />;
}
