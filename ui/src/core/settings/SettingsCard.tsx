import type { ReactNode } from 'react';

/** One card of the settings column. */
export function SettingsCard({
  title,
  children,
  slot,
  className,
}: {
  title: ReactNode;
  children?: ReactNode;
  slot?: string;
  className?: string;
}) {
  return (
    <section className={`settings-card${className ? ` ${className}` : ''}`} data-slot={slot}>
      <h2 className="settings-card-title">{title}</h2>
      {children}
    </section>
  );
}

/** The message line under a card's buttons. */
export function ResultLine({ text, error }: { text: string | null; error: string | null }) {
  if (error) return <p className="settings-result settings-result-error" role="alert">{error}</p>;
  if (text) return <p className="settings-result" role="status">{text}</p>;
  return null;
}
