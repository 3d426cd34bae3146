// How relations, merge links and dates read in the detail view.
import type { RelatedForPage } from '../../bridge/entry';

export const RELATION_LABELS: Record<string, string> = {
  related: '相关',
  builds_on: '延伸',
  extends: '被延伸',
  contrasts: '对比',
  contrasted_by: '被对比',
  depends_on: '依赖',
  required_by: '被依赖',
  implements: '实现',
  implemented_as: '被实现',
};

const RELATION_TONES: Record<string, string> = {
  related: 'blue',
  builds_on: 'amber',
  extends: 'amber-pale',
  contrasts: 'red',
  contrasted_by: 'red-pale',
  depends_on: 'darkred',
  required_by: 'darkred-pale',
  implements: 'green',
  implemented_as: 'green-pale',
};

export const relationLabel = (type: string) => RELATION_LABELS[type] ?? type;
export const relationTone = (type: string) => RELATION_TONES[type] ?? 'grey';

const SOURCE_LABELS: Record<string, string> = { llm: 'LLM', wikilink: 'Wikilink', merge: 'Merge' };
export const sourceLabel = (source: string) => SOURCE_LABELS[source] ?? source;

export interface RelationRow {
  relationId: string;
  otherId: string;
  otherSlug: string;
  otherTitle: string;
  relationType: string;
  confidence: number;
  reason: string;
  direction: 'outgoing' | 'incoming';
}

/** Outgoing rows name the target, incoming rows the entry that points here; outgoing first. */
export function relationRows(related: Pick<RelatedForPage, 'outgoing' | 'incoming'>): RelationRow[] {
  const out: RelationRow[] = (related.outgoing ?? []).map((r) => ({
    relationId: r.relationId,
    otherId: r.targetId,
    otherSlug: r.targetSlug,
    otherTitle: r.targetTitle,
    relationType: r.relationType,
    confidence: r.confidence,
    reason: r.reason ?? '',
    direction: 'outgoing',
  }));
  const inc: RelationRow[] = (related.incoming ?? []).map((r) => ({
    relationId: r.relationId,
    otherId: r.sourceId,
    otherSlug: r.sourceSlug,
    otherTitle: r.sourceTitle,
    relationType: r.relationType,
    confidence: r.confidence,
    reason: r.reason ?? '',
    direction: 'incoming',
  }));
  return [...out, ...inc];
}

const pad = (n: number) => String(n).padStart(2, '0');

function localDate(iso: string | null | undefined): Date | null {
  if (!iso) return null;
  const date = new Date(iso);
  return Number.isNaN(date.getTime()) ? null : date;
}

/** "2026.03.07" in local time; "" when there is no valid time. */
export function dotDate(iso: string | null | undefined): string {
  const d = localDate(iso);
  return d ? `${d.getFullYear()}.${pad(d.getMonth() + 1)}.${pad(d.getDate())}` : '';
}

/** "2026/03/07" in local time; "" when there is no valid time. */
export function slashDate(iso: string | null | undefined): string {
  const d = localDate(iso);
  return d ? `${d.getFullYear()}/${pad(d.getMonth() + 1)}/${pad(d.getDate())}` : '';
}

/** The archive mark of a merged entry: "№ 0007". */
export const archiveMark = (version: unknown) =>
  `№ ${String(typeof version === 'number' && Number.isFinite(version) ? Math.trunc(version) : 0).padStart(4, '0')}`;

export interface PickablePage {
  id: string;
  slug: string;
  title: string;
  tags?: string[];
}

/** Target dialog filter: title, slug or a tag containing the trimmed, lower-cased text. */
export function filterTargets<T extends PickablePage>(pages: T[], search: string, selfId: string): T[] {
  const needle = search.trim().toLowerCase();
  return pages.filter(
    (p) =>
      p.id !== selfId &&
      (!needle ||
        p.title.toLowerCase().includes(needle) ||
        p.slug.toLowerCase().includes(needle) ||
        (p.tags ?? []).some((t) => t.toLowerCase().includes(needle))),
  );
}

/** Merge target filter: title or slug, case-insensitive. */
export function filterMergeTargets<T extends PickablePage>(pages: T[], search: string, selfId: string): T[] {
  const needle = search.toLowerCase();
  return pages.filter(
    (p) => p.id !== selfId && (p.title.toLowerCase().includes(needle) || p.slug.toLowerCase().includes(needle)),
  );
}
