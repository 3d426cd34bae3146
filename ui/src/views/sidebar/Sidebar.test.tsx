import { act, cleanup, fireEvent, render, screen, waitFor, within } from '@testing-library/react';
import { MemoryRouter } from 'react-router-dom';
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { installTransport } from '../../bridge';
import type { Group, GroupTree, PageSummary } from '../../bridge/library';
import { ROUTER_FUTURE } from '../../main/routerFuture';
import { deferred, FakeTransport } from '../../test/fakeTransport';
import { resetReadCache } from '../shared/readCache';
import { ConfirmHost, dismissAllConfirms } from '../shared/confirm';
import { PAGE_DRAG_TYPE } from './dragPayload';
import { Sidebar } from './Sidebar';

const summary = (id: string, title: string, groupId: string | null = null): PageSummary => ({
  id,
  slug: id,
  title,
  pageTypes: ['note'],
  tags: [],
  preview: '',
  groupId,
  sourceUrl: null,
  createdAt: '2025-01-01T00:00:00.000Z',
  updatedAt: '2025-01-01T00:00:00.000Z',
  version: 1,
});

const group = (id: string, name: string): Group => ({
  id,
  name,
  parentId: null,
  order: 0,
  createdAt: '2025-01-01T00:00:00.000Z',
  updatedAt: '2025-01-01T00:00:00.000Z',
});

function library() {
  const work = group('g1', 'Work');
  const state = { pages: [summary('p1', 'Alpha'), summary('p2', 'Beta', 'g1')], groups: [work] };
  const tree = (): GroupTree => ({
    forest: state.groups.map((g) => {
      const pages = state.pages.filter((p) => p.groupId === g.id);
      return { group: g, depth: 0, children: [], pages, directCount: pages.length, totalCount: pages.length };
    }),
    ungrouped: state.pages.filter((p) => !p.groupId),
  });
  const fake = new FakeTransport({
    groupTree: tree,
    listGroups: () => state.groups,
    loadManifest: () => ({ pageCount: state.pages.length, trashCount: 2 }),
    getLibraryPath: () => '/lib',
    setPageGroup: ({ pageId, groupId }) => {
      const page = state.pages.find((p) => p.id === pageId);
      if (!page) throw { name: 'Error', message: `Page not found: ${String(pageId)}` };
      page.groupId = groupId as string | null;
      return null;
    },
    readPageById: ({ id }) => {
      const page = state.pages.find((p) => p.id === id);
      return page ? { ...page, content: { delta: { ops: [] }, text: '' } } : null;
    },
    softDeletePage: ({ id }) => {
      state.pages = state.pages.filter((p) => p.id !== id);
      return null;
    },
    purgePage: () => null,
    notifyEntryDeleted: () => null,
  });
  installTransport(fake);
  render(
    <MemoryRouter future={ROUTER_FUTURE}>
      <Sidebar activeSlug="p2" onCreate={() => {}} />
      <ConfirmHost />
    </MemoryRouter>,
  );
  return { fake, state };
}

const entryRow = (title: string) => document.querySelector(`.tree-entry[title="${title}"]`) as HTMLElement;
const groupRow = (id: string) => document.querySelector(`[data-group-id="${id}"]`) as HTMLElement;

function dropOn(target: HTMLElement, data: Record<string, string>) {
  const dataTransfer = {
    types: Object.keys(data),
    getData: (type: string) => data[type] ?? '',
    dropEffect: 'none',
  };
  fireEvent.dragOver(target, { dataTransfer });
  fireEvent.drop(target, { dataTransfer });
}

afterEach(() => {
  act(() => dismissAllConfirms());
  vi.restoreAllMocks();
});

beforeEach(() => resetReadCache());

describe('Sidebar', () => {
  it('shows the tree with counts, the recycle-bin count and the highlighted entry', async () => {
    library();
    expect(await screen.findByText('Alpha')).toBeTruthy();
    expect(within(screen.getByRole('link', { name: /回收箱/ })).getByText('2')).toBeTruthy();
    expect(within(groupRow('g1')).getByText('(1)')).toBeTruthy();
    expect(entryRow('Beta').getAttribute('aria-current')).toBe('page');
    // the group holding the shown entry is marked
    expect(groupRow('g1').classList.contains('tree-marked')).toBe(true);
  });

  it('shows the first screen of a long list with its whole counts, then the whole tree', async () => {
    const { fake, state } = library();
    // Reopened with a first screen that left "Alpha" out.
    cleanup();
    resetReadCache();
    const whole = deferred<void>();
    const tree = fake.handlers.groupTree;
    fake.handlers.groupTree = async (args) => {
      if (args.firstScreen === undefined) {
        await whole.promise;
        return tree(args);
      }
      return { ...(tree(args) as GroupTree), ungrouped: [], ungroupedCount: 1, partial: true };
    };
    render(
      <MemoryRouter future={ROUTER_FUTURE}>
        <Sidebar onCreate={() => {}} />
      </MemoryRouter>,
    );
    expect(await screen.findByText('加载中…')).toBeTruthy();
    expect(screen.queryByText('Alpha')).toBeNull();
    expect(within(screen.getByRole('button', { name: /未分组/ })).getByText('(1)')).toBeTruthy();
    expect(document.querySelector('.sidebar-section-count')?.textContent).toBe(String(state.pages.length));
    // A filter cannot say "no match" before every entry is there.
    fireEvent.change(screen.getByPlaceholderText('过滤档案…'), { target: { value: 'alp' } });
    await waitFor(() => expect(screen.queryByRole('button', { name: /未分组/ })).toBeNull()); // the filter's rows
    expect(screen.getByText('加载中…')).toBeTruthy();
    expect(screen.queryByText('没有匹配的档案')).toBeNull();
    whole.resolve();
    expect(await screen.findByText('Alpha')).toBeTruthy();
    expect(screen.queryByText('加载中…')).toBeNull();
  });

  it('moves an entry dropped as plain text onto a group, then reloads the tree', async () => {
    const { fake } = library();
    await screen.findByText('Alpha');
    const before = fake.callsOf('groupTree').length;
    dropOn(groupRow('g1'), { 'text/plain': 'p1' });
    await waitFor(() => expect(within(groupRow('g1')).getByText('(2)')).toBeTruthy());
    expect(fake.callsOf('setPageGroup')).toEqual([{ name: 'setPageGroup', args: { pageId: 'p1', groupId: 'g1' } }]);
    expect(fake.callsOf('groupTree').length).toBeGreaterThan(before);
    expect(groupRow('g1').classList.contains('tree-flash')).toBe(true);
  });

  it('moves an entry out of its group when dropped on "未分组" with the custom type', async () => {
    const { fake } = library();
    await screen.findByText('Beta');
    dropOn(screen.getByText('未分组').closest('.tree-node') as HTMLElement, {
      [PAGE_DRAG_TYPE]: JSON.stringify({ type: 'page', id: 'p2' }),
      'text/plain': 'ignored',
    });
    await waitFor(() => expect(fake.callsOf('setPageGroup')).toHaveLength(1));
    expect(fake.callsOf('setPageGroup')[0].args).toEqual({ pageId: 'p2', groupId: null });
  });

  it('logs a failed move and still reloads', async () => {
    const error = vi.spyOn(console, 'error').mockImplementation(() => {});
    const { fake } = library();
    await screen.findByText('Alpha');
    const before = fake.callsOf('groupTree').length;
    dropOn(groupRow('g1'), { 'text/plain': 'nope' });
    await waitFor(() => expect(fake.callsOf('groupTree').length).toBeGreaterThan(before));
    expect(error).toHaveBeenCalledWith('[sidebar] setPageGroup failed:', expect.anything());
  });

  it('filters entries by title or tag and groups by name', async () => {
    library();
    await screen.findByText('Alpha');
    fireEvent.change(screen.getByPlaceholderText('过滤档案…'), { target: { value: 'WOR' } });
    expect(await screen.findByText('📁 Work')).toBeTruthy();
    expect(screen.queryByText('Alpha')).toBeNull();
    fireEvent.change(screen.getByPlaceholderText('过滤档案…'), { target: { value: 'zzz' } });
    expect(await screen.findByText('没有匹配的档案')).toBeTruthy();
  });

  it('moves an entry to the recycle bin by id from its menu', async () => {
    const { fake } = library();
    await screen.findByText('Alpha');
    fireEvent.click(within(entryRow('Alpha')).getByRole('button', { name: '更多操作' }));
    fireEvent.click(await screen.findByRole('menuitem', { name: '删除' }));
    const dialog = await screen.findByRole('alertdialog', { name: '删除档案' });
    expect(within(dialog).getByText('确定要删除「Alpha」吗？')).toBeTruthy();
    fireEvent.click(within(dialog).getByRole('button', { name: '移到回收箱' }));
    await waitFor(() => expect(screen.queryByRole('alertdialog')).toBeNull());
    expect(fake.callsOf('softDeletePage')).toEqual([{ name: 'softDeletePage', args: { id: 'p1' } }]);
    await waitFor(() => expect(screen.queryByText('Alpha')).toBeNull());
    // the model hears of it after the move, from the record in the recycle bin
    expect(fake.calls.map((c) => c.name).filter((n) => /Delete/.test(n))).toEqual(['softDeletePage', 'notifyEntryDeleted']);
  });

  it('erases an entry only after the second question is confirmed', async () => {
    const { fake } = library();
    await screen.findByText('Alpha');
    fireEvent.click(within(entryRow('Alpha')).getByRole('button', { name: '更多操作' }));
    fireEvent.click(await screen.findByRole('menuitem', { name: '删除' }));
    const dialog = await screen.findByRole('alertdialog', { name: '删除档案' });
    fireEvent.click(within(dialog).getByRole('button', { name: '更多选项(彻底删除)' }));
    fireEvent.click(within(dialog).getByRole('button', { name: '彻底删除(不可恢复)' }));

    // declined: nothing happens
    const asked = (await screen.findByText('彻底删除后无法恢复，确定？')).closest('[role="alertdialog"]') as HTMLElement;
    fireEvent.click(within(asked).getByRole('button', { name: '取消' }));
    const question = () => screen.queryByText('彻底删除后无法恢复，确定？');
    await waitFor(() => expect(question()).toBeNull());
    expect(fake.callsOf('softDeletePage')).toHaveLength(0);
    expect(fake.callsOf('purgePage')).toHaveLength(0);

    fireEvent.click(within(dialog).getByRole('button', { name: '彻底删除(不可恢复)' }));
    await screen.findByText('彻底删除后无法恢复，确定？');
    fireEvent.click(screen.getByRole('button', { name: '彻底删除' }));
    await waitFor(() => expect(fake.callsOf('purgePage')).toHaveLength(1));
    expect(fake.calls.filter((c) => c.name === 'softDeletePage' || c.name === 'purgePage')).toEqual([
      { name: 'softDeletePage', args: { id: 'p1' } },
      { name: 'purgePage', args: { id: 'p1' } },
    ]);
  });

  it('walks the rows with the arrow keys', async () => {
    library();
    await screen.findByText('Alpha');
    entryRow('Alpha').focus();
    fireEvent.keyDown(entryRow('Alpha'), { key: 'ArrowDown' });
    expect(document.activeElement?.textContent).toContain('Work');
    fireEvent.keyDown(document.activeElement!, { key: 'ArrowDown' });
    expect(document.activeElement).toBe(entryRow('Beta'));
    fireEvent.keyDown(entryRow('Beta'), { key: 'ArrowUp' });
    fireEvent.keyDown(document.activeElement!, { key: 'ArrowUp' });
    expect(document.activeElement).toBe(entryRow('Alpha'));
  });

  it('reloads when the library changes', async () => {
    const { fake, state } = library();
    await screen.findByText('Alpha');
    state.pages.push(summary('p3', 'Gamma'));
    act(() => fake.emit('pages-changed', { reason: 'created', pageId: 'p3' }));
    expect(await screen.findByText('Gamma')).toBeTruthy();
  });
});
