// The glass card in the middle of the window that the sign-in and update screens share.
import type { ReactNode } from "react";
import { motion } from "motion/react";
import { standardTransition } from "../../../lib/motion";
import { cn } from "../../../lib/cn";

export function CenterCard({ className, children }: { className?: string; children: ReactNode }) {
  return (
    <div className="flex h-full items-center justify-center p-[24px]">
      <motion.div
        className={cn(
          "w-full max-w-[384px] rounded-[16px] border border-(--glass-border) p-[32px] [background:var(--glass)]",
          "backdrop-blur-[12px] backdrop-saturate-[1.6] shadow-[var(--glow-soft),inset_0_1px_0_var(--glass-hi)]",
          className,
        )}
        initial={{ opacity: 0, y: 10, scale: 0.985 }}
        animate={{ opacity: 1, y: 0, scale: 1 }}
        transition={standardTransition}
      >
        {children}
      </motion.div>
    </div>
  );
}

// The card's full-width primary button (gradient fill, soft glow, brighter under the pointer).
export const CARD_BUTTON =
  "flex w-full items-center justify-center rounded-[12px] font-semibold primary-action transition-[filter] " +
  "disabled:cursor-default disabled:opacity-80 disabled:hover:brightness-100";
