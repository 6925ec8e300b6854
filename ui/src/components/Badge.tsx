// A small rounded label in one of three colours, with an optional leading dot.
import type { ReactNode } from "react";
import { cn } from "../lib/cn";

export type BadgeVariant = "green" | "yellow" | "blue";

const COLOURS: Record<BadgeVariant, string> = {
  green: "#31c53b",
  yellow: "#ffb827",
  blue: "#0790e8",
};

export interface BadgeProps {
  variant?: BadgeVariant;
  showDot?: boolean;
  className?: string;
  children?: ReactNode;
}

export function Badge({ variant = "green", showDot = true, className, children }: BadgeProps) {
  const colour = COLOURS[variant];
  return (
    <span
      className={cn(
        "inline-flex h-[28px] items-center justify-center gap-[4px] rounded-full px-[10px] text-[14px] font-extrabold whitespace-nowrap",
        className,
      )}
      style={{ color: colour, backgroundColor: `${colour}25` }}
    >
      {showDot && <span aria-hidden className="size-[8px] shrink-0 rounded-full" style={{ backgroundColor: colour }} />}
      {children}
    </span>
  );
}
