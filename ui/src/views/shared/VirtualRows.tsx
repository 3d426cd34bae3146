import { useEffect, useMemo, useRef, useState, type ReactNode, type RefObject } from 'react';

/**
 * Draws only the rows near the visible part of a scrolling container, so a
 * list of a hundred thousand entries costs what a screenful costs. The list
 * may start anywhere inside the container (below a header, say). `as: 'ul'`
 * draws the rows (which are then `li`s) in a list with `className`.
 */
export function VirtualRows<T extends { key: string }>({
  rows,
  heightOf,
  scrollRef,
  render,
  overscan = 10,
  as = 'div',
  className,
}: {
  rows: T[];
  heightOf: (row: T) => number;
  scrollRef: RefObject<HTMLElement>;
  render: (row: T, index: number) => ReactNode;
  overscan?: number;
  as?: 'div' | 'ul';
  className?: string;
}) {
  const [view, setView] = useState({ top: 0, height: 0 });
  const listRef = useRef<HTMLDivElement>(null);

  useEffect(() => {
    const el = scrollRef.current;
    if (!el) return;
    let frame = 0;
    const measure = () => {
      frame = 0;
      // The visible part of the container, in the list's own coordinates.
      const list = listRef.current;
      const offset = list ? list.getBoundingClientRect().top - el.getBoundingClientRect().top + el.scrollTop : 0;
      const top = Math.max(0, el.scrollTop - offset);
      const height = el.clientHeight;
      setView((v) => (v.top === top && v.height === height ? v : { top, height }));
    };
    const onScroll = () => {
      if (!frame) frame = requestAnimationFrame(measure);
    };
    measure();
    el.addEventListener('scroll', onScroll, { passive: true });
    const observer = typeof ResizeObserver === 'function' ? new ResizeObserver(measure) : null;
    observer?.observe(el);
    return () => {
      el.removeEventListener('scroll', onScroll);
      observer?.disconnect();
      if (frame) cancelAnimationFrame(frame);
    };
  }, [scrollRef]);

  const offsets = useMemo(() => {
    const out = new Array<number>(rows.length + 1);
    out[0] = 0;
    for (let i = 0; i < rows.length; i++) out[i + 1] = out[i] + heightOf(rows[i]);
    return out;
  }, [rows, heightOf]);

  // Before the first layout (and in test DOMs) assume a tall window.
  const height = view.height || 900;
  const first = Math.max(0, findRow(offsets, view.top) - overscan);
  const last = Math.min(rows.length, findRow(offsets, view.top + height) + 1 + overscan);
  const total = offsets[rows.length];

  const items: ReactNode[] = [];
  for (let i = first; i < last; i++) items.push(render(rows[i], i));

  const placed = { position: 'absolute', left: 0, right: 0, top: offsets[first] } as const;
  return (
    <div className="vrows" ref={listRef} style={{ height: total, position: 'relative' }} role="presentation">
      {as === 'ul' ? (
        <ul className={className} style={placed}>
          {items}
        </ul>
      ) : (
        <div className={className} style={placed}>
          {items}
        </div>
      )}
    </div>
  );
}

/** Index of the row that holds the pixel offset y. */
function findRow(offsets: number[], y: number): number {
  let lo = 0;
  let hi = offsets.length - 2;
  if (hi < 0) return 0;
  while (lo < hi) {
    const mid = (lo + hi + 1) >> 1;
    if (offsets[mid] <= y) lo = mid;
    else hi = mid - 1;
  }
  return lo;
}

/** The nearest element around `el` that scrolls vertically (`el` itself when none does). */
export function scrollingAncestor(el: HTMLElement): HTMLElement {
  for (let p = el.parentElement; p; p = p.parentElement) {
    const overflow = getComputedStyle(p).overflowY;
    if (overflow === 'auto' || overflow === 'scroll') return p;
  }
  return el;
}
