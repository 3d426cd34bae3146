import type { Catalog, CatalogProvider, LlmUsage } from '../aiBridge';

/**
 * What the page shows of a key: at most its last 4 characters, and nothing of
 * a key shorter than 12 (4 of 8 characters would give half of it away).
 */
export function maskApiKey(key: string): string {
  return key.length < 12 ? '****' : `****${key.slice(-4)}`;
}

export interface Selection {
  provider: string;
  model: string;
}

/** The selection after a catalogue arrived: a listed provider stays, anything else falls back to the first. */
export function reconcileSelection(catalog: Catalog, current: Selection): Selection {
  const providers = catalog.providers ?? [];
  if (providers.length === 0) return current;
  const provider = providers.find((p) => p.slug === current.provider);
  if (provider) {
    if (current.model && !provider.models.some((m) => m.slug === current.model)) {
      return { provider: provider.slug, model: provider.models[0]?.slug ?? '' };
    }
    return current;
  }
  return { provider: providers[0].slug, model: providers[0].models[0]?.slug ?? '' };
}

export function findProvider(catalog: Catalog | null, slug: string): CatalogProvider | undefined {
  return catalog?.providers.find((p) => p.slug === slug);
}

export interface UsageView {
  limited: boolean;
  /** used / quota in percent, rounded (may pass 100). */
  percent: number;
  /** Width of the bar, 0 to 100. */
  fill: number;
  danger: boolean;
}

export function usageView(usage: LlmUsage): UsageView {
  if (!(usage.quota > 0)) return { limited: false, percent: 0, fill: 0, danger: false };
  const ratio = usage.used / usage.quota;
  const percent = Math.round(ratio * 100);
  return { limited: true, percent, fill: Math.min(100, Math.max(0, ratio * 100)), danger: ratio >= 0.9 };
}
