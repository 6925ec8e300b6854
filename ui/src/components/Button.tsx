// The app's button: primary (accent fill with a press ripple) or ghost, three sizes, a loading state that
// keeps its size, and an optional hint shown through a Tooltip.
import { useEffect, useRef, useState, type MouseEvent, type ReactNode, type Ref } from "react";
import { motion, type HTMLMotionProps } from "motion/react";
import { Loader2 } from "lucide-react";
import { cn } from "../lib/cn";
import { Tooltip, type TooltipPosition } from "./Tooltip";

export type ButtonVariant = "primary" | "ghost";
export type ButtonSize = "xs" | "sm" | "md";

export interface ButtonProps extends Omit<HTMLMotionProps<"button">, "children" | "title"> {
  variant?: ButtonVariant;
  size?: ButtonSize;
  loading?: boolean;
  startIcon?: ReactNode;
  endIcon?: ReactNode;
  tooltip?: ReactNode;
  title?: string;
  tooltipPosition?: TooltipPosition;
  contentClassName?: string;
  children?: ReactNode;
  ref?: Ref<HTMLButtonElement>;
}

const BASE =
  "relative inline-flex shrink-0 items-center justify-center overflow-hidden whitespace-nowrap font-medium select-none " +
  "shadow-xs transition-colors duration-100 cursor-pointer " +
  "focus-visible:outline-2 focus-visible:outline-solid focus-visible:outline-offset-2 focus-visible:outline-ring " +
  "disabled:pointer-events-none disabled:opacity-50";

const VARIANTS: Record<ButtonVariant, string> = {
  primary: "bg-primary text-primary-foreground hover:bg-primary/90",
  ghost: "text-foreground hover:bg-accent hover:text-accent-foreground",
};

const SIZES: Record<ButtonSize, string> = {
  xs: "h-[28px] px-[10px] text-[12px] rounded-[4px]",
  sm: "h-[36px] px-[12px] text-[14px] rounded-[6px]",
  md: "h-[40px] px-[16px] text-[14px] rounded-[6px]",
};

const PRESS_SPRING = { type: "spring", stiffness: 500, damping: 30 } as const;
// A ripple is taken away this long after its click, before its 0.6 s animation ends.
export const RIPPLE_LIFETIME_MS = 300;

interface Ripple {
  key: number;
  left: number;
  top: number;
  size: number;
}

export function Button({
  variant = "primary",
  size = "md",
  type = "button",
  disabled,
  loading = false,
  startIcon,
  endIcon,
  onClick,
  tooltip,
  title,
  tooltipPosition = "top",
  contentClassName,
  className,
  children,
  ...rest
}: ButtonProps) {
  const [ripple, setRipple] = useState<Ripple | null>(null);
  const rippleTimer = useRef<ReturnType<typeof setTimeout> | null>(null);
  const rippleKey = useRef(0);
  useEffect(() => () => void (rippleTimer.current && clearTimeout(rippleTimer.current)), []);

  const handleClick = (event: MouseEvent<HTMLButtonElement>) => {
    if (variant === "primary" && !disabled && !loading) {
      const rect = event.currentTarget.getBoundingClientRect();
      const diameter = Math.max(rect.width, rect.height);
      if (rippleTimer.current) clearTimeout(rippleTimer.current);
      setRipple({
        key: ++rippleKey.current,
        left: event.clientX - rect.left - diameter / 2,
        top: event.clientY - rect.top - diameter / 2,
        size: diameter,
      });
      rippleTimer.current = setTimeout(() => setRipple(null), RIPPLE_LIFETIME_MS);
    }
    onClick?.(event);
  };

  const button = (
    <motion.button
      type={type}
      disabled={disabled || loading}
      aria-busy={loading || undefined}
      className={cn(BASE, VARIANTS[variant], SIZES[size], loading && "cursor-wait", className)}
      whileHover={{ scale: 1.01 }}
      whileTap={{ scale: 0.97 }}
      transition={PRESS_SPRING}
      onClick={handleClick}
      {...rest}
    >
      {/* Transparent rather than hidden while loading, so that the button keeps its name. */}
      <span className={cn("inline-flex items-center gap-[8px]", loading && "opacity-0", contentClassName)}>
        {startIcon}
        {children}
        {endIcon}
      </span>
      {loading && (
        <span className="absolute inset-0 flex items-center justify-center">
          <Loader2 size={20} className="animate-spin" aria-hidden />
        </span>
      )}
      {ripple && (
        <span
          key={ripple.key}
          data-ripple
          className="button-ripple"
          style={{ left: ripple.left, top: ripple.top, width: ripple.size, height: ripple.size }}
        />
      )}
    </motion.button>
  );

  const hint = tooltip ?? title;
  if (hint === undefined || hint === null || hint === "") return button;
  return (
    <Tooltip content={hint} position={tooltipPosition}>
      {button}
    </Tooltip>
  );
}
