import { ViewName } from "../ViewName";

export function PopoverView() {
  return <ViewName name="PopoverView" />;
}
