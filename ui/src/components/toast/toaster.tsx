// The page's toasts: one list in creation order, one countdown per toast, and a container element that
// exists only while toasts are shown.
import { createRoot, type Root } from "react-dom/client";
import { ToastLayer } from "./ToastLayer";

export type ToastType = "success" | "error" | "warning" | "info" | "loading";
export type ToastVariant = "message" | "notification";

export interface ToastAction {
  label: string;
  onClick: () => void;
}

export interface Toast {
  id: string;
  type: ToastType;
  message: string;
  title?: string;
  variant: ToastVariant;
  duration: number; // ms until it removes itself; 0 keeps it until removed
  closable: boolean;
  action?: ToastAction;
  createdAt: number;
}

export interface ToastOptions {
  type: ToastType;
  message: string;
  title?: string;
  variant?: ToastVariant;
  duration?: number;
  closable?: boolean;
  action?: ToastAction;
}

export type ToastShortcutOptions = Omit<Partial<ToastOptions>, "type" | "message">;

export type ToastFields = Partial<Omit<Toast, "id" | "createdAt">>;

interface Countdown {
  timer: ReturnType<typeof setTimeout> | null; // null while paused
  scheduledAt: number;
  remaining: number; // ms left as of scheduledAt
}

export const MESSAGE_DURATION_MS = 3000;
export const NOTIFICATION_DURATION_MS = 5000;
export const ERROR_DURATION_MS = 8000;
// The pointer leaving a toast resumes its countdown this much later.
export const HOVER_RESUME_DELAY_MS = 800;
// The container goes this long after the last toast has left.
export const CONTAINER_REMOVAL_DELAY_MS = 350;

export const TOAST_ROOT_ID = "toast-root";

const ID_ALPHABET = "0123456789abcdefghijklmnopqrstuvwxyz";

function newToastId(now: number): string {
  let random = "";
  for (let i = 0; i < 7; i++) random += ID_ALPHABET[Math.floor(Math.random() * 36)];
  return `toast-${now}-${random}`;
}

export class Toaster {
  private list: Toast[] = [];
  private readonly countdowns = new Map<string, Countdown>();
  private readonly pendingResumes = new Map<string, ReturnType<typeof setTimeout>>();
  private container: HTMLElement | null = null;
  private root: Root | null = null;
  private removalCheck: ReturnType<typeof setTimeout> | null = null;

  get toasts(): readonly Toast[] {
    return this.list;
  }

  add(options: ToastOptions): string {
    const now = Date.now();
    const variant = options.variant ?? "message";
    const duration =
      options.duration ??
      (options.type === "loading" ? 0 : variant === "notification" ? NOTIFICATION_DURATION_MS : MESSAGE_DURATION_MS);
    const toast: Toast = {
      id: newToastId(now),
      type: options.type,
      message: options.message,
      title: options.title,
      variant,
      duration,
      closable: options.closable ?? options.variant === "notification",
      action: options.action,
      createdAt: now,
    };
    this.list = [...this.list, toast];
    this.render();
    if (duration > 0) this.scheduleRemoval(toast.id, duration);
    return toast.id;
  }

  success(message: string, options: ToastShortcutOptions = {}): string {
    return this.add({ ...options, type: "success", message });
  }

  warning(message: string, options: ToastShortcutOptions = {}): string {
    return this.add({ ...options, type: "warning", message });
  }

  info(message: string, options: ToastShortcutOptions = {}): string {
    return this.add({ ...options, type: "info", message });
  }

  error(message: string, options: ToastShortcutOptions = {}): string {
    return this.add({ variant: "notification", duration: ERROR_DURATION_MS, ...options, type: "error", message });
  }

  loading(message: string, options: ToastShortcutOptions = {}): string {
    return this.add({ duration: 0, ...options, type: "loading", message });
  }

  update(id: string, fields: ToastFields): void {
    const index = this.list.findIndex((t) => t.id === id);
    if (index < 0) return;
    const next = [...this.list];
    next[index] = { ...next[index], ...fields };
    this.list = next;
    if (fields.duration !== undefined) {
      if (fields.duration > 0) this.scheduleRemoval(id, fields.duration);
      // A toast told to stay must not be removed by a countdown started earlier.
      else this.stopCountdown(id);
    }
    this.render();
  }

  remove(id: string): void {
    if (!this.list.some((t) => t.id === id)) return;
    this.stopCountdown(id);
    this.list = this.list.filter((t) => t.id !== id);
    this.render();
  }

  clear(): void {
    for (const id of [...this.countdowns.keys(), ...this.pendingResumes.keys()]) this.stopCountdown(id);
    this.list = [];
    this.render();
  }

  // Freezes a running countdown; pausing a paused one changes nothing.
  pause(id: string): void {
    const countdown = this.countdowns.get(id);
    if (!countdown || countdown.timer === null) return;
    clearTimeout(countdown.timer);
    countdown.timer = null;
    countdown.remaining = Math.max(0, countdown.remaining - (Date.now() - countdown.scheduledAt));
  }

  resume(id: string): void {
    const countdown = this.countdowns.get(id);
    if (!countdown) return;
    if (countdown.remaining <= 0) this.remove(id);
    else this.scheduleRemoval(id, countdown.remaining);
  }

  // The pointer entered the toast: its countdown stays frozen until the pointer has been away 800 ms.
  pointerEntered(id: string): void {
    if (!this.hasCountdownDuration(id)) return;
    this.cancelPendingResume(id);
    this.pause(id);
  }

  pointerLeft(id: string): void {
    if (!this.hasCountdownDuration(id)) return;
    this.cancelPendingResume(id);
    this.pendingResumes.set(
      id,
      setTimeout(() => {
        this.pendingResumes.delete(id);
        if (this.hasCountdownDuration(id)) this.resume(id);
      }, HOVER_RESUME_DELAY_MS),
    );
  }

  private hasCountdownDuration(id: string): boolean {
    return (this.list.find((t) => t.id === id)?.duration ?? 0) > 0;
  }

  private scheduleRemoval(id: string, ms: number): void {
    const existing = this.countdowns.get(id);
    if (existing?.timer) clearTimeout(existing.timer);
    this.countdowns.set(id, {
      timer: setTimeout(() => this.remove(id), ms),
      scheduledAt: Date.now(),
      remaining: ms,
    });
  }

  private cancelPendingResume(id: string): void {
    const pending = this.pendingResumes.get(id);
    if (pending !== undefined) clearTimeout(pending);
    this.pendingResumes.delete(id);
  }

  private stopCountdown(id: string): void {
    const countdown = this.countdowns.get(id);
    if (countdown?.timer) clearTimeout(countdown.timer);
    this.countdowns.delete(id);
    this.cancelPendingResume(id);
  }

  private render(): void {
    if (!this.root) {
      const container = document.createElement("div");
      container.id = TOAST_ROOT_ID;
      container.className = "pointer-events-none fixed inset-0 z-[9999]";
      document.body.appendChild(container);
      this.container = container;
      this.root = createRoot(container);
    }
    this.root.render(<ToastLayer toasts={this.list} toaster={this} />);
    if (this.list.length === 0) this.scheduleContainerRemoval();
  }

  private scheduleContainerRemoval(): void {
    if (this.removalCheck !== null) clearTimeout(this.removalCheck);
    this.removalCheck = setTimeout(() => {
      this.removalCheck = null;
      if (this.list.length > 0 || !this.root) return;
      this.root.unmount();
      this.container?.remove();
      this.root = null;
      this.container = null;
    }, CONTAINER_REMOVAL_DELAY_MS);
  }
}

// The one toaster of the page.
export const toaster = new Toaster();
