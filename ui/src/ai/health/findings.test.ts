import { describe, expect, it } from 'vitest';
import type { LintReport } from '../aiBridge';
import { findingSections, scoreTone } from './findings';

const report = (issues: Partial<LintReport['issues']>): LintReport => ({
  generatedAt: '2026-12-15T10:00:00.000Z',
  totalPages: 4,
  totalRelations: 1,
  totalUnresolved: 0,
  totalPending: 0,
  healthScore: 74,
  issues: { orphans: [], dangling: [], stale: [], duplicates: [], ...issues },
});

describe('findingSections', () => {
  it('shows each kind with its texts and the entry it opens', () => {
    const sections = findingSections(
      report({
        orphans: [{ pageId: 'o', slug: 'lone', title: 'Lone', updatedAt: '', daysSinceUpdate: 20 }],
        dangling: [
          {
            sourceId: 's',
            sourceSlug: 'src',
            sourceTitle: 'Source',
            missingTargetId: 'm',
            missingTargetSlug: 'gone',
            relationType: 'related',
            confidence: 0.8,
          },
        ],
        stale: [{ pageId: 't', slug: 'old', title: 'Old', updatedAt: '', inboundCount: 3, daysSinceUpdate: 120 }],
        duplicates: [
          {
            similarity: 0.8571,
            pages: [
              { pageId: 'a', slug: 'river-a', title: 'River A' },
              { pageId: 'b', slug: 'river-b', title: 'River B' },
              { pageId: 'c', slug: 'river-c', title: 'River C' },
            ],
          },
        ],
      }),
    );
    expect(sections.map((s) => [s.title, s.rows[0].title, s.rows[0].subtitle, s.rows[0].slug])).toEqual([
      ['孤儿页', 'Lone', 'lone · 20 天未更新', 'lone'],
      ['断裂关联', 'Source → gone', '关系类型：related · 置信度：0.80', 'src'],
      ['陈旧引用', 'Old', 'old · 120 天未更新 · 被引用 3 次', 'old'],
      ['近似页面', 'River A ↔ River B ↔ River C', '相似度：86% · 3 篇', 'river-a'],
    ]);
  });

  it('leaves out empty kinds', () => {
    expect(findingSections(report({}))).toEqual([]);
    const only = findingSections(report({ stale: [{ pageId: 't', slug: 'x', title: 'X', updatedAt: '', inboundCount: 1, daysSinceUpdate: 90 }] }));
    expect(only.map((s) => s.kind)).toEqual(['stale']);
  });

  it.each([
    [100, 'good'],
    [80, 'good'],
    [79, 'fair'],
    [50, 'fair'],
    [49, 'poor'],
    [0, 'poor'],
  ] as const)('score %i is %s', (score, tone) => expect(scoreTone(score)).toBe(tone));
});
