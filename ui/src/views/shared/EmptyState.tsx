import type { ReactNode } from 'react';
import { useDelayedFlag } from './useDelayedFlag';

export function EmptyState({
  title,
  hint,
  icon,
  action,
}: {
  title: string;
  hint?: ReactNode;
  icon?: ReactNode;
  action?: ReactNode;
}) {
  return (
    <div className="empty-state">
      {icon && <div className="empty-state-icon">{icon}</div>}
      <div className="empty-state-title">{title}</div>
      {hint && <div className="empty-state-hint">{hint}</div>}
      {action && <div className="empty-state-action">{action}</div>}
    </div>
  );
}

/** A loading indicator that appears only when the wait passes 300 ms. */
export function Loading({ label, compact = false }: { label: string; compact?: boolean }) {
  const shown = useDelayedFlag(true);
  return (
    <div className={compact ? 'loading loading-compact' : 'loading'} role="status" aria-label={label}>
      {shown && (
        <>
          <span className="spinner" aria-hidden="true" />
          <span className="loading-label">{label}</span>
        </>
      )}
    </div>
  );
}
