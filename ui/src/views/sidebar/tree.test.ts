import { describe, expect, it } from 'vitest';
import type { Group, GroupTree, GroupTreeNode, PageSummary } from '../../bridge/library';
import {
  entryCount,
  filterRows,
  groupDepth,
  makeMatcher,
  normalizeFilter,
  pagesOfTree,
  treeFromEngine,
  treeRows,
  UNGROUPED,
} from './tree';

const page = (id: string, updatedAt: string, extra: Partial<PageSummary> = {}): PageSummary => ({
  id,
  slug: id,
  title: id,
  pageTypes: ['note'],
  tags: [],
  preview: '',
  groupId: null,
  sourceUrl: null,
  createdAt: updatedAt,
  updatedAt,
  version: 1,
  ...extra,
});

const group = (id: string, name: string, parentId: string | null = null): Group => ({
  id,
  name,
  parentId,
  order: 0,
  createdAt: '2025-01-01T00:00:00.000Z',
  updatedAt: '2025-01-01T00:00:00.000Z',
});

const node = (g: Group, depth: number, pages: PageSummary[], children: GroupTreeNode[] = []): GroupTreeNode => ({
  group: g,
  depth,
  children,
  pages,
  directCount: pages.length,
  totalCount: pages.length + children.reduce((n, c) => n + c.totalCount, 0),
});

// work ─ projects ─ (p2);  work holds p1;  loose p3 ungrouped
const projects = group('g2', 'Projects', 'g1');
const work = group('g1', 'Work');
const engineTree: GroupTree = {
  forest: [
    node(work, 0, [page('p1', '2025-03-01T00:00:00.000Z', { groupId: 'g1' })], [
      node(projects, 1, [page('p2', '2025-03-03T00:00:00.000Z', { groupId: 'g2' })]),
    ]),
  ],
  ungrouped: [page('p3', '2025-03-02T00:00:00.000Z')],
};

describe('the sidebar tree', () => {
  it('draws the ungrouped node first, then groups with child groups before their own entries', () => {
    const { roots, ungrouped } = treeFromEngine(engineTree);
    const rows = treeRows(roots, ungrouped, new Set([UNGROUPED, 'g1', 'g2']));
    expect(rows.map((r) => r.key)).toEqual(['__ungrouped__', 'e:p3', 'g:g1', 'g:g2', 'e:p2', 'e:p1']);
    const levels = rows.flatMap((r) => (r.kind === 'entry' ? [[r.page.id, r.level]] : []));
    expect(levels).toEqual([
      ['p3', 1],
      ['p2', 2],
      ['p1', 1],
    ]);
    expect(rows.find((r) => r.kind === 'group' && r.node.group.id === 'g1')).toMatchObject({
      node: { totalCount: 2, directCount: 1 },
    });
  });

  it('marks where the first screen left entries out, counting them all', () => {
    // As the engine cuts it: deeper groups lose their entries, the counts stay whole.
    const first: GroupTree = {
      ...engineTree,
      forest: [{ ...engineTree.forest[0], children: [{ ...engineTree.forest[0].children[0], pages: [] }] }],
      ungrouped: [],
      ungroupedCount: 1,
      partial: true,
    };
    const tree = treeFromEngine(first);
    expect(tree).toMatchObject({ ungroupedCount: 1, partial: true });
    expect(entryCount(tree)).toBe(3);
    const rows = treeRows(tree.roots, tree.ungrouped, new Set([UNGROUPED, 'g1', 'g2']), tree.ungroupedCount);
    expect(rows.map((r) => r.key)).toEqual(['__ungrouped__', 'm:__ungrouped__', 'g:g1', 'g:g2', 'm:g2', 'e:p1']);
    expect(rows[0]).toMatchObject({ count: 1 });
    expect(rows.find((r) => r.key === 'm:g2')).toMatchObject({ level: 2 });
    // Collapsed, nothing is missing from view.
    expect(treeRows(tree.roots, tree.ungrouped, new Set(), 1).map((r) => r.key)).toEqual(['__ungrouped__', 'g:g1']);
  });

  it('hides what a collapsed node holds and notes an empty library', () => {
    const { roots, ungrouped } = treeFromEngine(engineTree);
    expect(treeRows(roots, ungrouped, new Set(['g1'])).map((r) => r.key)).toEqual([
      '__ungrouped__',
      'g:g1',
      'g:g2',
      'e:p1',
    ]);
    expect(treeRows([], [], new Set([UNGROUPED]))).toEqual([{ kind: 'note', key: 'empty', text: '还没有档案' }]);
  });

  it('fills counts the engine left out and tolerates a missing answer', () => {
    const bare = {
      forest: [{ group: work, depth: 0, children: [{ group: projects, depth: 1, children: [], pages: [page('a', 'x')] }] }],
    } as unknown as GroupTree;
    const { roots, ungrouped } = treeFromEngine(bare);
    expect(roots[0]).toMatchObject({ directCount: 0, totalCount: 1 });
    expect(ungrouped).toEqual([]);
    expect(treeFromEngine(null)).toEqual({ roots: [], ungrouped: [], ungroupedCount: 0, partial: false });
  });

  it('lists every entry of the tree newest first', () => {
    const { roots, ungrouped } = treeFromEngine(engineTree);
    expect(pagesOfTree(roots, ungrouped).map((p) => p.id)).toEqual(['p2', 'p3', 'p1']);
  });

  it('lists a group of two hundred thousand entries', () => {
    const many = Array.from({ length: 200_000 }, (_, i) => page(`m${i}`, String(i).padStart(6, '0')));
    const { roots, ungrouped } = treeFromEngine({ forest: [node(work, 0, many)], ungrouped: [] });
    const all = pagesOfTree(roots, ungrouped);
    expect(all).toHaveLength(200_000);
    expect([all[0].id, all[199_999].id]).toEqual(['m199999', 'm0']);
  });

  it('works the list out again for a new answer', () => {
    const first = treeFromEngine({ forest: [], ungrouped: [page('a', '1')] });
    const second = treeFromEngine({ forest: [], ungrouped: [page('a', '1'), page('b', '2')] });
    expect(pagesOfTree(first.roots, first.ungrouped).map((p) => p.id)).toEqual(['a']);
    expect(pagesOfTree(second.roots, second.ungrouped).map((p) => p.id)).toEqual(['b', 'a']);
  });
});

describe('the sidebar filter', () => {
  const pages = [
    page('a', '3', { title: 'Deep Learning', tags: ['ML'] }),
    page('b', '2', { title: '机器学习入门', tags: [] }),
    page('c', '1', { title: 'Cooking', tags: ['food'] }),
  ];
  const groups = [group('g1', 'html 笔记'), group('g2', 'Recipes')];

  it.each([
    ['  ML ', ['a'], ['g1']],
    ['学习', ['b'], []],
    ['rec', [], ['g2']],
    ['gf', [], []], // no match across a title and a tag
  ])('%j matches entries %j and groups %j', (text, pageIds, groupIds) => {
    const needle = normalizeFilter(text);
    const rows = filterRows(groups, makeMatcher(pages)(needle), needle);
    const chips = rows.flatMap((r) => (r.kind === 'chip' ? [r.group.id] : []));
    const entries = rows.flatMap((r) => (r.kind === 'entry' ? [r.page.id] : []));
    expect(entries).toEqual(pageIds);
    expect(chips).toEqual(groupIds);
    if (pageIds.length + groupIds.length === 0)
      expect(rows).toEqual([{ kind: 'note', key: 'nomatch', text: '没有匹配的档案' }]);
    else expect(rows.filter((r) => r.kind === 'entry').every((r) => r.kind === 'entry' && !r.draggable)).toBe(true);
  });

  it('passes every entry when the text is blank', () => {
    expect(makeMatcher(pages)(normalizeFilter('   '))).toHaveLength(3);
  });
});

describe('groupDepth', () => {
  const chain = [group('a', 'a'), group('b', 'b', 'a'), group('c', 'c', 'b'), group('loop1', 'x', 'loop2'), group('loop2', 'y', 'loop1')];
  it.each([
    [null, -1],
    ['missing', -1],
    ['a', 0],
    ['c', 2],
    ['loop1', 11],
  ])('%s has depth %i', (id, depth) => {
    expect(groupDepth(chain, id)).toBe(depth);
  });
});
