import { ViewName } from "../ViewName";

export function MainView() {
  return <ViewName name="MainView" />;
}
