// The shared read cache of the library views: an answer stays fresh for 30 s,
// a failed read is tried once more, and every "pages-changed" event marks all
// answers stale. A stale answer is still handed out at once while a fresh one
// is fetched, so returning to a view never waits for a full library scan.
import { onEvent } from '../../bridge';

export const FRESH_MS = 30_000;

interface Entry {
  value?: unknown;
  has: boolean;
  at: number;
  /** Raised by every invalidation; an answer older than the last one is stale. */
  generation: number;
  answered: number;
  pending?: { generation: number; promise: Promise<unknown> };
}

const entries = new Map<string, Entry>();
let listening = false;

function listen() {
  if (listening) return;
  listening = true;
  onEvent('pages-changed', () => invalidateReads());
}

function entryOf(key: string): Entry {
  let entry = entries.get(key);
  if (!entry) entries.set(key, (entry = { has: false, at: 0, generation: 1, answered: 0 }));
  return entry;
}

const isFresh = (e: Entry) => e.has && e.answered === e.generation && Date.now() - e.at < FRESH_MS;

/** Marks every answer stale (the next read fetches again). */
export function invalidateReads(): void {
  for (const entry of entries.values()) entry.generation++;
}

/** Forgets everything, listener included (tests, sign-out). */
export function resetReadCache(): void {
  entries.clear();
  listening = false;
}

function fetchOnce<T>(key: string, fetcher: () => Promise<T>): Promise<T> {
  const entry = entryOf(key);
  // A read started before the last change cannot answer for after it.
  if (entry.pending && entry.pending.generation === entry.generation) return entry.pending.promise as Promise<T>;
  const generation = entry.generation;
  const promise = fetcher()
    .catch(() => fetcher())
    .then((value) => {
      if (generation >= entry.answered) {
        entry.value = value;
        entry.has = true;
        entry.at = Date.now();
        entry.answered = generation;
      }
      return value;
    })
    .finally(() => {
      if (entry.pending?.promise === promise) entry.pending = undefined;
    });
  entry.pending = { generation, promise };
  return promise;
}

/** A fresh answer: from the cache when it is younger than 30 s and unchanged, else fetched. */
export function readFresh<T>(key: string, fetcher: () => Promise<T>): Promise<T> {
  listen();
  const entry = entries.get(key);
  if (entry && isFresh(entry)) return Promise.resolve(entry.value as T);
  return fetchOnce(key, fetcher);
}

// A hidden page draws no frames: it waits half a second at most.
const afterNextPaint = () =>
  new Promise<void>((done) => {
    if (typeof requestAnimationFrame === 'function') requestAnimationFrame(() => setTimeout(done, 0));
    setTimeout(done, typeof requestAnimationFrame === 'function' ? 500 : 0);
  });

/** A cheaper read that stands in for a whole answer until it is there (a long list's first screen). */
export interface FirstPart<T> {
  key: string;
  fetcher: () => Promise<T>;
  /** Whether this part is the whole answer (nothing was left out): then the whole is not read. */
  isWhole: (part: T) => boolean;
}

/**
 * Hands the cached answer (if any) to `show` at once, then — unless it is
 * still fresh — fetches and hands over the new one. With nothing cached,
 * `first` is handed over before the whole answer is asked for (and instead of
 * it when it is whole); it failing only skips it. Errors of the whole answer
 * reach the caller.
 */
export async function readShowingStale<T>(
  key: string,
  fetcher: () => Promise<T>,
  show: (value: T) => void,
  first?: FirstPart<T>,
): Promise<void> {
  listen();
  const entry = entries.get(key);
  if (entry?.has) {
    show(entry.value as T);
    if (isFresh(entry)) return;
  } else if (first) {
    const part = await readFresh(first.key, first.fetcher).then(
      (value) => ({ value }),
      () => null,
    );
    // Another view may have read the whole answer meanwhile.
    const now = entries.get(key);
    if (now?.has && isFresh(now)) {
      show(now.value as T);
      return;
    }
    if (part) {
      show(part.value);
      // A part still fresh is as new as a whole answer read now would be.
      const held = entries.get(first.key);
      if (first.isWhole(part.value) && held && isFresh(held) && held.value === part.value) {
        const whole = entryOf(key);
        Object.assign(whole, { value: part.value, has: true, at: held.at, answered: whole.generation });
        return;
      }
      // The whole answer's transfer would compete with drawing the part.
      await afterNextPaint();
    }
  }
  show(await fetchOnce(key, fetcher));
}

/** The answer held for `key` while it is fresh: what a view can draw in its first render. */
export function peekFresh<T>(key: string): T | undefined {
  const entry = entries.get(key);
  return entry && isFresh(entry) ? (entry.value as T) : undefined;
}

/** Always fetches (after the view's own writes). */
export function readAgain<T>(key: string, fetcher: () => Promise<T>): Promise<T> {
  listen();
  entryOf(key).generation++;
  return fetchOnce(key, fetcher);
}
