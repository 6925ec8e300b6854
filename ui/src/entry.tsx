// The page's start: picks the view by the window label, sets the body class and starts the theme. Each
// view is a bundle of its own, so a window loads only its own view's code.
import { StrictMode, type ComponentType } from "react";
import { createRoot } from "react-dom/client";
import { MotionConfig } from "motion/react";
import { ErrorBoundary } from "./components/ErrorBoundary";
import { windowLabel } from "./ipc/client";
import { releaseCancelledAnimations } from "./lib/cancelledAnimations";
import { startTheme } from "./theme";

export interface PageLayout {
  bodyClass: string | null;
  loadView: () => Promise<ComponentType>;
}

export function layoutFor(label: string): PageLayout {
  switch (label) {
    case "popover":
      return {
        bodyClass: "popover-body",
        loadView: () => import("./views/popover/PopoverView").then((m) => m.PopoverView),
      };
    case "orb":
      return { bodyClass: "orb-body", loadView: () => import("./views/orb/OrbView").then((m) => m.OrbView) };
    default:
      return { bodyClass: null, loadView: () => import("./views/main/MainView").then((m) => m.MainView) };
  }
}

// What a window shows when its view failed as a whole (each part of a view catches its own failures
// first).
function WindowFailed() {
  return (
    <p role="alert" className="p-[24px] text-[13px] text-muted-foreground">
      This window could not be shown. Close it and open it again.
    </p>
  );
}

export async function startPage(doc: Document = document): Promise<void> {
  const { bodyClass, loadView } = layoutFor(windowLabel());
  const view = loadView();
  releaseCancelledAnimations();
  if (bodyClass) doc.body.classList.add(bodyClass);
  startTheme();
  const root = doc.getElementById("root");
  if (!root) throw new Error("the page has no #root element");
  const View = await view;
  createRoot(root).render(
    <StrictMode>
      <ErrorBoundary fallback={<WindowFailed />}>
        <MotionConfig reducedMotion="user">
          <View />
        </MotionConfig>
      </ErrorBoundary>
    </StrictMode>,
  );
}
