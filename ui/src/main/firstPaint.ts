const marked = new Set<string>();

/**
 * Leaves a performance mark ("brimvale:<name>") once the view has been on
 * screen for the first time since the page loaded, so start-up can be timed
 * from inside the program. Later calls with the same name do nothing. Call
 * it from a layout effect of the commit that shows the view: a passive
 * effect can run only after other queued work (font loads, say).
 */
export function markFirstPaint(name: string): void {
  if (marked.has(name)) return;
  marked.add(name);
  if (typeof requestAnimationFrame !== 'function' || typeof performance?.mark !== 'function') return;
  // The task after the next animation frame runs once that frame is drawn.
  requestAnimationFrame(() => setTimeout(() => performance.mark(`brimvale:${name}`), 0));
}
