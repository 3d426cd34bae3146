import { act, fireEvent, render, screen, waitFor, within } from '@testing-library/react';
import { MemoryRouter, Route, Routes, useLocation } from 'react-router-dom';
import { describe, expect, it } from 'vitest';
import { installTransport } from '../../bridge';
import { ROUTER_FUTURE } from '../../main/routerFuture';
import { FakeTransport } from '../../test/fakeTransport';
import { ConfirmHost } from '../shared/confirm';
import { EntryDetail } from './EntryDetail';
import { relationRows } from './relationView';

const pageA = {
  id: 'a',
  slug: 'alpha',
  title: 'Alpha',
  pageTypes: ['concept'],
  tags: ['t1'],
  groupId: null,
  createdAt: '2026-03-07T10:00:00.000Z',
  updatedAt: '2026-03-08T10:00:00.000Z',
  version: 2,
  content: { delta: { ops: [{ insert: 'hello\n' }] }, text: 'hello' },
  mergedInto: [],
  mergedFrom: [],
};

const noRelations = { outgoing: [], incoming: [], mergedFrom: [], mergedInto: [], unresolved: [] };

function Where() {
  const location = useLocation();
  return <output data-testid="path">{location.pathname + location.search}</output>;
}

function start(handlers: ConstructorParameters<typeof FakeTransport>[0], at = '/entry/alpha') {
  const fake = new FakeTransport({
    documentToHtml: () => '<p>hello</p>',
    listGroups: () => [],
    getRelatedForPage: () => noRelations,
    readTrashPageBySlug: () => null,
    ...handlers,
  });
  installTransport(fake);
  render(
    <MemoryRouter initialEntries={[at]} future={ROUTER_FUTURE}>
      <Routes>
        <Route path="/entry/:slug" element={<EntryDetail />} />
        <Route path="*" element={<p>elsewhere</p>} />
      </Routes>
      <Where />
      <ConfirmHost />
    </MemoryRouter>,
  );
  return fake;
}

const path = () => screen.getByTestId('path').textContent;

describe('relation rows', () => {
  it('names the target for outgoing rows and the source for incoming ones, outgoing first', () => {
    const rows = relationRows({
      incoming: [{ relationId: 'r2', sourceId: 'b', sourceSlug: 'beta', sourceTitle: 'Beta', relationType: 'builds_on', confidence: 0.8 }],
      outgoing: [{ relationId: 'r1', targetId: 'b', targetSlug: 'beta', targetTitle: 'Beta', relationType: 'extends', confidence: 0.7, reason: 'why' }],
    });
    expect(rows.map((r) => [r.direction, r.otherSlug, r.relationType, r.reason])).toEqual([
      ['outgoing', 'beta', 'extends', 'why'],
      ['incoming', 'beta', 'builds_on', ''],
    ]);
  });
});

describe('EntryDetail', () => {
  it('shows the entry with its dates, body and relations in both directions', async () => {
    start({
      readPageBySlug: () => pageA,
      getRelatedForPage: () => ({
        ...noRelations,
        outgoing: [{ relationId: 'r1', targetId: 'b', targetSlug: 'beta', targetTitle: 'Beta', relationType: 'builds_on', confidence: 0.9 }],
        incoming: [{ relationId: 'r2', sourceId: 'c', sourceSlug: 'gamma', sourceTitle: 'Gamma', relationType: 'extends', confidence: 0.9 }],
      }),
    });
    expect(await screen.findByRole('heading', { name: 'Alpha' })).toBeTruthy();
    expect(screen.getByText(/创建于 2026\.03\.0\d/)).toBeTruthy();
    expect(await screen.findByText('hello')).toBeTruthy();
    expect(await screen.findByText('关系网 · 2 条')).toBeTruthy();
    const rows = screen.getAllByRole('listitem');
    expect(within(rows[0]).getByText('延伸')).toBeTruthy();
    expect(within(rows[0]).getByRole('link', { name: 'Beta' }).getAttribute('href')).toBe('/entry/beta');
    expect(within(rows[1]).getByText(/反向链接/)).toBeTruthy();
    expect(within(rows[1]).getByText('被延伸')).toBeTruthy();
  });

  it('recalls relations once for an entry with merge history but none, then shows them', async () => {
    let calls = 0;
    const link = { relationId: 'm1', sourceId: 'z', sourceSlug: 'zeta', sourceTitle: 'Zeta', mergedAt: '2026-04-01T08:00:00.000Z' };
    const fake = start({
      readPageBySlug: () => pageA,
      getRelatedForPage: () =>
        ++calls === 1
          ? { ...noRelations, mergedFrom: [link] }
          : { ...noRelations, mergedFrom: [link], outgoing: [{ relationId: 'r', targetId: 'z', targetSlug: 'zeta', targetTitle: 'Zeta', relationType: 'related', confidence: 1 }] },
      ensureRelationsForOrphan: () => ({ ran: true, added: 1 }),
    });
    expect(await screen.findByText('关系网 · 1 条')).toBeTruthy();
    expect(screen.getByText('合并来源 · 1 篇')).toBeTruthy();
    expect(fake.callsOf('ensureRelationsForOrphan')).toEqual([{ name: 'ensureRelationsForOrphan', args: { id: 'a' } }]);
  });

  it('says which slug is missing', async () => {
    start({ readPageBySlug: () => null });
    expect(await screen.findByText('档案不存在')).toBeTruthy();
    expect(screen.getByText('找不到 slug: alpha')).toBeTruthy();
  });

  it('shows a merged entry read-only with a way to the entry it went into', async () => {
    start({
      readPageBySlug: () => null,
      readTrashPageBySlug: () => ({
        ...pageA,
        version: 7,
        mergedInto: [{ relationId: 'm1', sourceId: 'b', sourceSlug: 'beta', sourceTitle: 'Beta', mergedAt: '2026-04-01T08:00:00.000Z' }],
      }),
    });
    expect(await screen.findByText('只读 · 已合并')).toBeTruthy();
    expect(screen.getByText('№ 0007')).toBeTruthy();
    expect(screen.getByText('合并于 2026-04-01')).toBeTruthy();
    expect(screen.getByRole('link', { name: '打开主页 →' }).getAttribute('href')).toBe('/entry/beta');
  });

  it('shows waiting relations with two-decimal confidence and discards by id', async () => {
    const fake = start({
      readPageBySlug: () => pageA,
      getRelatedForPage: () => ({
        ...noRelations,
        unresolved: [{ relationId: 'u1', attemptedSlug: 'ghost', source: 'llm', relationType: 'depends_on', confidence: 0.456 }],
      }),
      discardUnresolvedRelation: () => ({ affectedIds: ['a'] }),
    });
    expect(await screen.findByText('待解析关联 · 1 条')).toBeTruthy();
    expect(screen.getByText('0.46')).toBeTruthy();
    expect(screen.getByText('目标： ghost')).toBeTruthy();
    fireEvent.click(screen.getByRole('button', { name: '丢弃' }));
    fireEvent.click(await screen.findByRole('button', { name: '确认丢弃' }));
    await act(async () => {});
    expect(fake.callsOf('discardUnresolvedRelation')[0].args).toEqual({ sourceId: 'a', unresolvedRelationId: 'u1' });
  });

  it('hands a waiting relation to home for creating its target', async () => {
    start({
      readPageBySlug: () => pageA,
      listPages: () => [],
      getRelatedForPage: () => ({
        ...noRelations,
        unresolved: [{ relationId: 'u 1', attemptedSlug: 'ghost', source: 'wikilink', relationType: 'related', confidence: 1 }],
      }),
    });
    fireEvent.click(await screen.findByRole('button', { name: '选择目标' }));
    expect(await screen.findByText('还没有其它页面')).toBeTruthy();
    fireEvent.click(screen.getByRole('button', { name: '新建一个' }));
    await screen.findByText('elsewhere');
    expect(path()).toBe('/?create=u%201');
  });

  it('moves the stored record to the recycle bin by id', async () => {
    const fake = start({
      readPageBySlug: () => pageA,
      readPageById: () => ({ ...pageA, title: 'Stored copy' }),
      softDeletePage: () => null,
    });
    fireEvent.click(await screen.findByRole('button', { name: '删除' }));
    fireEvent.click(await screen.findByRole('button', { name: /移到回收箱/ }));
    await screen.findByText('elsewhere', {}, { timeout: 2000 });
    expect(path()).toBe('/');
    expect(fake.callsOf('softDeletePage')[0].args).toEqual({ id: 'a' });
  });

  it.each([
    ['succeeds', null, '/entry/beta'],
    ['fails', 'Target page not found: b', '/'],
  ])('merges by id into the chosen entry (%s)', async (_name, failure, end) => {
    const fake = start({
      readPageBySlug: () => pageA,
      listPages: () => [
        { ...pageA, preview: '' },
        { ...pageA, id: 'b', slug: 'beta', title: 'Beta', preview: '' },
      ],
      mergePageInto: () => {
        if (failure) throw { name: 'Error', message: failure };
        return { source: pageA, target: pageA, relationId: 'm' };
      },
    });
    fireEvent.click(await screen.findByRole('button', { name: '删除' }));
    fireEvent.click(await screen.findByRole('button', { name: /合并到现有档案/ }));
    expect(await screen.findByRole('option', { name: /Beta/ })).toBeTruthy();
    expect(screen.queryByRole('option', { name: /Alpha/ })).toBeNull();
    fireEvent.click(screen.getByRole('option', { name: /Beta/ }));
    fireEvent.click(screen.getByRole('button', { name: '合并' }));
    if (failure) {
      expect(await screen.findByText(failure)).toBeTruthy();
      fireEvent.click(screen.getByRole('button', { name: '关闭' }));
    }
    await waitFor(() => expect(path()).toBe(end), { timeout: 2000 });
    expect(fake.callsOf('mergePageInto')[0].args).toEqual({ sourcePageId: 'a', targetPageId: 'b' });
  });
});
