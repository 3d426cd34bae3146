import { randomUuid } from './uuid';

export type ToastVariant = 'info' | 'success' | 'warning' | 'error';

export interface Toast {
  id: string;
  title: string;
  description?: string;
  variant: ToastVariant;
}

export interface ToastInput {
  title: string;
  description?: string;
  variant?: ToastVariant;
  /** Milliseconds before it goes; 0 or less keeps it. Errors stay unless given one. */
  duration?: number;
}

export const DEFAULT_TOAST_MS = 4000;

type Listener = () => void;

let toasts: readonly Toast[] = [];
const timers = new Map<string, ReturnType<typeof setTimeout>>();
const listeners = new Set<Listener>();

function publish(next: readonly Toast[]): void {
  toasts = next;
  for (const l of [...listeners]) l();
}

export function pushToast(input: ToastInput): string {
  const id = randomUuid();
  const variant = input.variant ?? 'info';
  const toast: Toast = { id, title: input.title, variant };
  if (input.description !== undefined) toast.description = input.description;
  publish([...toasts, toast]);
  const duration = input.duration ?? (variant === 'error' ? 0 : DEFAULT_TOAST_MS);
  if (duration > 0) timers.set(id, setTimeout(() => dismissToast(id), duration));
  return id;
}

export function dismissToast(id: string): void {
  const timer = timers.get(id);
  if (timer !== undefined) clearTimeout(timer);
  timers.delete(id);
  if (toasts.some((t) => t.id === id)) publish(toasts.filter((t) => t.id !== id));
}

export function getToasts(): readonly Toast[] {
  return toasts;
}

export function subscribeToasts(listener: Listener): () => void {
  listeners.add(listener);
  return () => {
    listeners.delete(listener);
  };
}

/** Drops every notification and timer (tests). */
export function clearToasts(): void {
  for (const timer of timers.values()) clearTimeout(timer);
  timers.clear();
  publish([]);
}

export const toast = {
  push: pushToast,
  dismiss: dismissToast,
  info: (title: string, description?: string) => pushToast({ title, description, variant: 'info' }),
  success: (title: string, description?: string) => pushToast({ title, description, variant: 'success' }),
  warning: (title: string, description?: string) => pushToast({ title, description, variant: 'warning' }),
  error: (title: string, description?: string) => pushToast({ title, description, variant: 'error' }),
};
