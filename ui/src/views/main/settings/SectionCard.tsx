// The card every settings section but Shortcuts is made of: a glass card with an icon, a title and a
// one-line subtitle over its content.
import type { ReactNode } from "react";
import type { LucideIcon } from "lucide-react";
import { cn } from "../../../lib/cn";

export interface SectionCardProps {
  Icon: LucideIcon;
  title: string;
  subtitle: ReactNode;
  className?: string;
  children?: ReactNode;
}

export function SectionCard({ Icon, title, subtitle, className, children }: SectionCardProps) {
  return (
    <section className={cn("glass-card flex flex-col gap-[16px] rounded-[16px] p-[20px]", className)}>
      <header className="flex min-w-0 items-center gap-[12px]">
        <span className="glass-surface flex size-[32px] shrink-0 items-center justify-center rounded-full text-primary">
          <Icon size={16} />
        </span>
        <div className="min-w-0">
          <h2 className="text-[14px] font-semibold">{title}</h2>
          <p className="truncate text-[13px] text-muted-foreground">{subtitle}</p>
        </div>
      </header>
      {children}
    </section>
  );
}

// A ghost `Button` look with the glass border and background, used by the small buttons of the sections.
export const GLASS_GHOST = "glass-surface font-semibold";
