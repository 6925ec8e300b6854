// The Agent tab: history sidebar, home screen or selected run, and the composer.
import type { AccountInfo } from "../../../ipc/types";
import type { RunsStoreMembers } from "../runs/useRunsStore";
import { ViewName } from "../../ViewName";

export interface AgentTabProps extends RunsStoreMembers {
  account: AccountInfo;
}

export function AgentTab(_props: AgentTabProps) {
  return <ViewName name="AgentTab" />;
}
