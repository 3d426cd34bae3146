import type { ReactNode } from 'react';

/** Stands in for a view that is not built yet; shows only its name. */
export function Placeholder({ name, children }: { name: string; children?: ReactNode }) {
  return (
    <section className="placeholder" data-placeholder={name}>
      <h1>{name}</h1>
      {children}
    </section>
  );
}
