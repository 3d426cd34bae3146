import type { LintReport } from '../aiBridge';

export interface FindingRow {
  key: string;
  title: string;
  subtitle: string;
  /** Slug of the entry the finding opens. */
  slug: string;
}

export interface FindingSection {
  kind: 'orphans' | 'dangling' | 'stale' | 'duplicates';
  title: string;
  description: string;
  rows: FindingRow[];
}

/** The report's non-empty sections, in display order, each finding with the entry it opens. */
export function findingSections(report: LintReport): FindingSection[] {
  const { orphans = [], dangling = [], stale = [], duplicates = [] } = report.issues ?? {};
  const sections: FindingSection[] = [
    {
      kind: 'orphans',
      title: '孤儿页',
      description: '无入向关联，无合并来源/去向，≥14 天未更新 — 没人引用的孤岛，考虑删除或合并',
      rows: orphans.map((o) => ({
        key: o.pageId,
        title: o.title,
        subtitle: `${o.slug} · ${o.daysSinceUpdate} 天未更新`,
        slug: o.slug,
      })),
    },
    {
      kind: 'dangling',
      title: '断裂关联',
      description: '关联指向的目标档案不存在 — 可能已被删除或改名',
      rows: dangling.map((d, i) => ({
        key: `${d.sourceId}:${d.missingTargetId}:${i}`,
        title: `${d.sourceTitle} → ${d.missingTargetSlug}`,
        subtitle: `关系类型：${d.relationType} · 置信度：${Number(d.confidence).toFixed(2)}`,
        slug: d.sourceSlug,
      })),
    },
    {
      kind: 'stale',
      title: '陈旧引用',
      description: '被至少 1 篇其它档案引用，但超过 90 天未更新 — 内容可能已过时，值得重新收录',
      rows: stale.map((s) => ({
        key: s.pageId,
        title: s.title,
        subtitle: `${s.slug} · ${s.daysSinceUpdate} 天未更新 · 被引用 ${s.inboundCount} 次`,
        slug: s.slug,
      })),
    },
    {
      kind: 'duplicates',
      title: '近似页面',
      description: '标题高度相似 — 可能是同一篇档案写了两遍，值得合并',
      rows: duplicates
        .filter((g) => g.pages.length > 0)
        .map((g) => ({
          key: g.pages.map((p) => p.pageId).join(':'),
          title: g.pages.map((p) => p.title).join(' ↔ '),
          subtitle: `相似度：${Math.round(g.similarity * 100)}% · ${g.pages.length} 篇`,
          slug: g.pages[0].slug,
        })),
    },
  ];
  return sections.filter((s) => s.rows.length > 0);
}

export type ScoreTone = 'good' | 'fair' | 'poor';

export function scoreTone(score: number): ScoreTone {
  return score >= 80 ? 'good' : score >= 50 ? 'fair' : 'poor';
}
