// One place that knows whether a view holds unsaved edits, so actions far
// from that view (signing out, switching account) can ask before they go.

type Guard = () => Promise<boolean>;

let guard: Guard | null = null;

/** Installs the question to ask before leaving; returns its removal. */
export function setLeaveGuard(next: Guard): () => void {
  guard = next;
  return () => {
    if (guard === next) guard = null;
  };
}

/** Resolves true when it is fine to go on (nothing unsaved, saved, or discarded). */
export function confirmLeave(): Promise<boolean> {
  return guard ? guard() : Promise.resolve(true);
}
