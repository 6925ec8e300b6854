// Form pieces shared by the Settings tab and onboarding: the floating-label text field, the question
// label and the choice chip.
import { useId, type InputHTMLAttributes, type ReactNode, type Ref } from "react";
import { cn } from "../../../lib/cn";

export interface FloatingFieldProps extends Omit<InputHTMLAttributes<HTMLInputElement>, "onChange" | "value"> {
  label: string;
  value: string;
  onChange: (value: string) => void;
  inputRef?: Ref<HTMLInputElement>;
}

// A single-line text input whose label sits inside it while it is empty and unfocused, and rides up onto
// the border, smaller, while it is focused or holds text. Other input attributes pass through.
export function FloatingField({ label, value, onChange, inputRef, className, id, ...rest }: FloatingFieldProps) {
  const ownId = useId();
  const inputId = id ?? ownId;
  return (
    <div className={cn("relative w-full", className)}>
      <input
        ref={inputRef}
        id={inputId}
        type="text"
        value={value}
        placeholder=" "
        onChange={(e) => onChange(e.target.value)}
        className="peer h-[40px] w-full border-border bg-secondary px-[16px] py-0 text-[14px] focus:border-primary"
        {...rest}
      />
      <label
        htmlFor={inputId}
        className={cn(
          "floating-label pointer-events-none absolute top-1/2 left-[12px] origin-left -translate-y-1/2 rounded-[4px] px-[4px]",
          "text-[14px] whitespace-nowrap text-muted-foreground transition-all duration-300",
          "peer-focus:top-0 peer-focus:scale-[0.85] peer-focus:text-primary",
          "peer-[:not(:placeholder-shown)]:top-0 peer-[:not(:placeholder-shown)]:scale-[0.85]",
        )}
      >
        {label}
      </label>
    </div>
  );
}

export function QuestionLabel({ children }: { children: ReactNode }) {
  return <p className="mb-[8px] text-[12.5px] font-medium text-muted-foreground">{children}</p>;
}

export interface ChipProps {
  chosen: boolean;
  onClick: () => void;
  icon?: ReactNode;
  children: ReactNode;
}

// A pill-shaped choice: the accent gradient when chosen, a quiet glass pill otherwise.
export function Chip({ chosen, onClick, icon, children }: ChipProps) {
  return (
    <button
      type="button"
      aria-pressed={chosen}
      onClick={onClick}
      className={cn(
        "inline-flex items-center gap-[6px] rounded-full border px-[14px] py-[6px] text-[13px] font-medium transition-colors",
        chosen
          ? "border-transparent bg-(image:--grad) text-(--accent-ink) shadow-(--glow-soft)"
          : "border-(--glass-border) bg-secondary text-muted-foreground hover:text-foreground",
      )}
    >
      {icon}
      {children}
    </button>
  );
}

export function ChipRow({ children }: { children: ReactNode }) {
  return <div className="flex flex-wrap gap-[8px]">{children}</div>;
}

export interface SingleChoiceProps {
  question: string;
  options: readonly { value: string; label: string }[];
  value: string;
  onChange: (value: string) => void;
}

// A question with one chip per option; choosing a chip sets the value (choosing it again keeps it).
export function SingleChoice({ question, options, value, onChange }: SingleChoiceProps) {
  return (
    <div>
      <QuestionLabel>{question}</QuestionLabel>
      <ChipRow>
        {options.map((o) => (
          <Chip key={o.value} chosen={value === o.value} onClick={() => onChange(o.value)}>
            {o.label}
          </Chip>
        ))}
      </ChipRow>
    </div>
  );
}
