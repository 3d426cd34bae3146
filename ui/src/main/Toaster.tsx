import { useSyncExternalStore } from 'react';
import { dismissToast, getToasts, subscribeToasts } from './toastStore';

/** The notification stack, top-right, newest last. */
export function Toaster() {
  const toasts = useSyncExternalStore(subscribeToasts, getToasts, getToasts);
  return (
    <div className="toaster" aria-live="polite">
      {toasts.map((t) => (
        <div
          key={t.id}
          className={`toast toast-${t.variant}`}
          role={t.variant === 'error' ? 'alert' : 'status'}
        >
          <div className="toast-body">
            <div className="toast-title">{t.title}</div>
            {t.description !== undefined && <div className="toast-description">{t.description}</div>}
          </div>
          <button type="button" className="toast-close" onClick={() => dismissToast(t.id)}>
            关闭
          </button>
        </div>
      ))}
    </div>
  );
}
