// Content shown below the control that opens it: it unfolds from no height while it fades in, and folds
// back the same way when closed.
import type { ReactNode } from "react";
import { AnimatePresence, motion } from "motion/react";
import { cn } from "../lib/cn";
import { standardTransition } from "../lib/motion";

export interface UnfoldProps {
  open: boolean;
  className?: string;
  children?: ReactNode;
}

export function Unfold({ open, className, children }: UnfoldProps) {
  return (
    <AnimatePresence initial={false}>
      {open && (
        <motion.div
          className={cn("overflow-hidden", className)}
          initial={{ height: 0, opacity: 0 }}
          animate={{ height: "auto", opacity: 1 }}
          exit={{ height: 0, opacity: 0 }}
          transition={standardTransition}
        >
          {children}
        </motion.div>
      )}
    </AnimatePresence>
  );
}
