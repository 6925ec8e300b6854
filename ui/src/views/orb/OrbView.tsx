import { ViewName } from "../ViewName";

export function OrbView() {
  return <ViewName name="OrbView" />;
}
