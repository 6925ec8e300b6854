// Motion presets shared by the views.
import type { Transition, Variants } from "motion/react";

export const EASE_OUT: [number, number, number, number] = [0.22, 1, 0.36, 1];

export const standardTransition: Transition = { duration: 0.24, ease: EASE_OUT };

export const quickTransition: Transition = { duration: 0.16, ease: EASE_OUT };

export const softSpring: Transition = { type: "spring", stiffness: 300, damping: 32 };

export const firmSpring: Transition = { type: "spring", stiffness: 460, damping: 38, mass: 0.9 };

export const listItemVariants: Variants = {
  hidden: { opacity: 0, y: 10 },
  shown: { opacity: 1, y: 0, transition: standardTransition },
  leaving: { opacity: 0, y: -6, transition: quickTransition },
};

export const staggerVariants: Variants = {
  hidden: {},
  shown: { transition: { staggerChildren: 0.045, delayChildren: 0.02 } },
};
