// The page's start: picks the view by the window label, sets the body class and starts the theme.
import { StrictMode, type ComponentType } from "react";
import { createRoot } from "react-dom/client";
import { MotionConfig } from "motion/react";
import { windowLabel } from "./ipc/client";
import { startTheme } from "./theme";
import { MainView } from "./views/main/MainView";
import { PopoverView } from "./views/popover/PopoverView";
import { OrbView } from "./views/orb/OrbView";

export interface PageLayout {
  bodyClass: string | null;
  View: ComponentType;
}

export function layoutFor(label: string): PageLayout {
  switch (label) {
    case "popover":
      return { bodyClass: "popover-body", View: PopoverView };
    case "orb":
      return { bodyClass: "orb-body", View: OrbView };
    default:
      return { bodyClass: null, View: MainView };
  }
}

export function startPage(doc: Document = document): void {
  const { bodyClass, View } = layoutFor(windowLabel());
  if (bodyClass) doc.body.classList.add(bodyClass);
  startTheme();
  const root = doc.getElementById("root");
  if (!root) throw new Error("the page has no #root element");
  createRoot(root).render(
    <StrictMode>
      <MotionConfig reducedMotion="user">
        <View />
      </MotionConfig>
    </StrictMode>,
  );
}
