// Renders the toast list as two stacks: compact messages at the top centre, notification cards at the
// top right. A leaving toast is taken out of its stack at once and the others glide to their places. A page
// whose top holds what a toast must not cover sets --toast-top (the stacks' distance from the top, 20 px
// by default).
import { useLayoutEffect, useRef, type ReactNode } from "react";
import { AnimatePresence, MotionConfig, motion, useIsPresent, type TargetAndTransition } from "motion/react";
import { CircleCheck, CircleX, Info, Loader, TriangleAlert, X } from "lucide-react";
import type { Toast, ToastType, Toaster } from "./toaster";

const TOAST_SHADOW =
  "shadow-[0_6px_16px_rgba(0,0,0,0.08),0_3px_6px_-4px_rgba(0,0,0,0.12),0_9px_28px_8px_rgba(0,0,0,0.05)]";

const EASE: [number, number, number, number] = [0.4, 0, 0.2, 1];

const LOOK: Record<ToastType, { icon: ReactNode; strip: string }> = {
  success: { icon: <CircleCheck size={18} className="text-green-500" />, strip: "#22c55e" },
  error: { icon: <CircleX size={18} className="text-red-500" />, strip: "#ef4444" },
  warning: { icon: <TriangleAlert size={18} className="text-amber-500" />, strip: "#f59e0b" },
  info: { icon: <Info size={18} className="text-blue-500" />, strip: "#3b82f6" },
  loading: { icon: <Loader size={18} className="animate-spin text-blue-500" />, strip: "#3b82f6" },
};

const MOTION = {
  message: {
    initial: { opacity: 0, y: -16, scale: 0.94 },
    exit: { opacity: 0, y: -12, scale: 0.94 },
    transition: { duration: 0.22, ease: EASE },
  },
  notification: {
    initial: { opacity: 0, x: 32, scale: 0.96 },
    exit: { opacity: 0, x: 32, scale: 0.96 },
    transition: { duration: 0.24, ease: EASE },
  },
};

const SHOWN: TargetAndTransition = { opacity: 1, x: 0, y: 0, scale: 1 };

export function ToastLayer({ toasts, toaster }: { toasts: readonly Toast[]; toaster: Toaster }) {
  const messages = toasts.filter((t) => t.variant !== "notification");
  const notifications = toasts.filter((t) => t.variant === "notification");
  return (
    <MotionConfig reducedMotion="user">
      <div data-stack="message" className="absolute inset-x-0 top-[var(--toast-top,20px)] flex flex-col items-center gap-[8px] px-[16px]">
        <AnimatePresence>
          {messages.map((t) => (
            <ToastItem key={t.id} toast={t} toaster={toaster} />
          ))}
        </AnimatePresence>
      </div>
      <div data-stack="notification" className="absolute top-[var(--toast-top,20px)] right-[20px] flex flex-col items-end gap-[8px]">
        <AnimatePresence>
          {notifications.map((t) => (
            <ToastItem key={t.id} toast={t} toaster={toaster} />
          ))}
        </AnimatePresence>
      </div>
    </MotionConfig>
  );
}

function ToastItem({ toast, toaster }: { toast: Toast; toaster: Toaster }) {
  const ref = useRef<HTMLDivElement>(null);
  useTakeOutWhenLeaving(ref);
  const motionProps = MOTION[toast.variant === "notification" ? "notification" : "message"];
  const look = LOOK[toast.type];
  const common = {
    ref,
    layout: "position" as const,
    role: toast.type === "error" ? "alert" : "status",
    "data-toast-id": toast.id,
    "data-toast-type": toast.type,
    initial: motionProps.initial,
    animate: SHOWN,
    exit: motionProps.exit,
    transition: motionProps.transition,
    onMouseEnter: () => toaster.pointerEntered(toast.id),
    onMouseLeave: () => toaster.pointerLeft(toast.id),
  };

  if (toast.variant !== "notification") {
    return (
      <motion.div
        {...common}
        className={`pointer-events-auto max-w-[480px] min-w-[200px] rounded-[8px] bg-white px-[16px] py-[10px] ${TOAST_SHADOW}`}
      >
        <div className="flex items-start gap-[8px]">
          <span className="mt-[1px] shrink-0 leading-none">{look.icon}</span>
          <span className="text-[14px] leading-[1.6] [overflow-wrap:anywhere] text-neutral-700">{toast.message}</span>
        </div>
      </motion.div>
    );
  }

  return (
    <motion.div
      {...common}
      className={`pointer-events-auto w-[360px] rounded-[8px] bg-white p-[16px] text-[14px] ${TOAST_SHADOW}`}
    >
      <div className="flex items-start gap-[12px]">
        <span className="mt-[2px] shrink-0 leading-none">{look.icon}</span>
        <div className="min-w-0 flex-1">
          {toast.title && <div className="mb-[4px] font-semibold text-neutral-900">{toast.title}</div>}
          <div className="leading-[1.6] [overflow-wrap:anywhere] text-neutral-500">{toast.message}</div>
          {toast.action && (
            <button
              type="button"
              className="mt-[8px] text-[13px] font-medium text-blue-600 hover:text-blue-700"
              onClick={toast.action.onClick}
            >
              {toast.action.label}
            </button>
          )}
        </div>
        {toast.closable && (
          <button
            type="button"
            aria-label="Close"
            className="shrink-0 rounded-[4px] p-[2px] text-neutral-400 transition-colors hover:bg-neutral-100 hover:text-neutral-600"
            onClick={() => toaster.remove(toast.id)}
          >
            <X size={16} />
          </button>
        )}
      </div>
      <div className="mt-[12px] h-[3px] rounded-full opacity-20" style={{ background: look.strip }} />
    </motion.div>
  );
}

// When its toast leaves, the element is pinned where it is (absolutely, inside its stack) so that it no
// longer takes room while it fades out. Styles are set through the DOM, not a style element, so the
// page's content security policy allows it.
function useTakeOutWhenLeaving(ref: React.RefObject<HTMLDivElement | null>) {
  const present = useIsPresent();
  useLayoutEffect(() => {
    const el = ref.current;
    if (present || !el) return;
    const { offsetTop, offsetLeft, offsetWidth, offsetHeight } = el;
    el.style.position = "absolute";
    el.style.top = `${offsetTop}px`;
    el.style.left = `${offsetLeft}px`;
    el.style.width = `${offsetWidth}px`;
    el.style.height = `${offsetHeight}px`;
    el.style.pointerEvents = "none";
  }, [present, ref]);
}
