import { describe, expect, it } from 'vitest';
import type { PageSummary } from '../../bridge/library';
import { homeSelection } from './homeFilter';

const pages: PageSummary[] = Array.from({ length: 20 }, (_, i) => ({
  id: `p${i}`,
  slug: `p${i}`,
  title: `P${i}`,
  // three tutorials, one of them as a second type; one entry without types
  pageTypes: i < 2 ? ['tutorial'] : i === 2 ? ['concept', 'tutorial'] : i === 3 ? [] : ['concept'],
  tags: [],
  preview: '',
  groupId: null,
  sourceUrl: null,
  createdAt: null,
  updatedAt: null,
  version: 1,
}));

describe('home selection', () => {
  it('shows at most 12 cards of all entries, in list order', () => {
    const s = homeSelection(pages, null);
    expect(s.cards.map((p) => p.id)).toEqual(pages.slice(0, 12).map((p) => p.id));
    expect(s.counter).toBe('共 20');
  });

  it('keeps the entries whose types contain the chip', () => {
    const s = homeSelection(pages, 'tutorial');
    expect(s.cards.map((p) => p.id)).toEqual(['p0', 'p1', 'p2']);
    expect(s.counter).toBe('3 / 20');
  });

  it('counts an entry without types as a note', () => {
    expect(homeSelection(pages, 'note').cards.map((p) => p.id)).toEqual(['p3']);
    expect(homeSelection(pages, 'quote')).toMatchObject({ matching: 0, cards: [], counter: '0 / 20' });
  });
});
