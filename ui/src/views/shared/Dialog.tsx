import { useEffect, useId, useRef, type ReactNode } from 'react';
import './shared.css';

const FOCUSABLE =
  'button:not([disabled]), [href], input:not([disabled]), select:not([disabled]), textarea:not([disabled]), [tabindex]:not([tabindex="-1"])';

export interface DialogProps {
  title: ReactNode;
  onClose: () => void;
  /** While true the dialog cannot be closed (work in progress). */
  busy?: boolean;
  width?: number;
  role?: 'dialog' | 'alertdialog';
  icon?: ReactNode;
  footer?: ReactNode;
  className?: string;
  children?: ReactNode;
}

/**
 * A modal dialog: Escape or a click beside it closes it (unless busy), Tab
 * stays inside, and focus goes back to where it was when it closes.
 */
export function Dialog({ title, onClose, busy = false, width = 440, role = 'dialog', icon, footer, className, children }: DialogProps) {
  const ref = useRef<HTMLDivElement>(null);
  const titleId = useId();
  const closeRef = useRef(onClose);
  closeRef.current = onClose;
  const busyRef = useRef(busy);
  busyRef.current = busy;

  useEffect(() => {
    const opener = document.activeElement as HTMLElement | null;
    const node = ref.current;
    // A field marked autoFocus takes focus itself; otherwise the first control.
    if (node && !node.contains(document.activeElement)) {
      const first = node.querySelector<HTMLElement>('[data-autofocus]') ?? node.querySelector<HTMLElement>(FOCUSABLE);
      (first ?? node).focus();
    }
    return () => {
      if (opener && document.contains(opener)) opener.focus();
    };
  }, []);

  const onKeyDown = (e: React.KeyboardEvent) => {
    if (e.key === 'Escape') {
      e.stopPropagation();
      e.preventDefault();
      if (!busyRef.current) closeRef.current();
      return;
    }
    if (e.key !== 'Tab' || !ref.current) return;
    const items = [...ref.current.querySelectorAll<HTMLElement>(FOCUSABLE)];
    if (items.length === 0) return;
    const first = items[0];
    const last = items[items.length - 1];
    if (e.shiftKey && document.activeElement === first) {
      e.preventDefault();
      last.focus();
    } else if (!e.shiftKey && document.activeElement === last) {
      e.preventDefault();
      first.focus();
    }
  };

  return (
    <div
      className="dialog-backdrop"
      onMouseDown={(e) => {
        if (e.target === e.currentTarget && !busyRef.current) closeRef.current();
      }}
    >
      <div
        ref={ref}
        className={className ? `dialog app-dialog ${className}` : 'dialog app-dialog'}
        role={role}
        aria-modal="true"
        aria-labelledby={titleId}
        aria-busy={busy || undefined}
        tabIndex={-1}
        style={{ width, maxWidth: 'calc(100vw - 32px)' }}
        onKeyDown={onKeyDown}
      >
        <div className="app-dialog-header">
          {icon && <span className="app-dialog-icon">{icon}</span>}
          <h2 id={titleId} className="app-dialog-title">
            {title}
          </h2>
        </div>
        <div className="app-dialog-body">{children}</div>
        {footer && <div className="app-dialog-footer">{footer}</div>}
      </div>
    </div>
  );
}
