import { act, fireEvent, render, screen, waitFor } from '@testing-library/react';
import { MemoryRouter } from 'react-router-dom';
import { beforeEach, describe, expect, it, vi } from 'vitest';
import { installTransport } from '../../bridge';
import { ROUTER_FUTURE } from '../../main/routerFuture';
import { deferred, FakeTransport } from '../../test/fakeTransport';
import { FIRST_SCREEN_ENTRIES } from '../../bridge/library';
import { startFirstLibraryReads } from '../shared/firstReads';
import { resetReadCache } from '../shared/readCache';
import { HomeView } from './HomeView';

const entry = (id: string, pageTypes: string[]) => ({
  id,
  slug: id,
  title: `Title ${id}`,
  pageTypes,
  tags: ['a', 'b', 'c'],
  preview: 'preview',
  groupId: null,
  sourceUrl: null,
  createdAt: null,
  updatedAt: new Date().toISOString(),
  version: 1,
});

function show(pages: unknown[], at = '/') {
  return showWith(new FakeTransport({ listPages: () => pages }), at);
}

function showWith(fake: FakeTransport, at = '/') {
  installTransport(fake);
  const onCreate = vi.fn();
  render(
    <MemoryRouter initialEntries={[at]} future={ROUTER_FUTURE}>
      <HomeView onCreate={onCreate} />
    </MemoryRouter>,
  );
  return { fake, onCreate };
}

beforeEach(() => resetReadCache());

describe('HomeView', () => {
  it('shows cards with pills, two tags and the time, and narrows by chip', async () => {
    show([entry('x', []), entry('y', ['quote'])]);
    expect(await screen.findByText('Title x')).toBeTruthy();
    expect(screen.getByText('共 2')).toBeTruthy();
    expect(screen.getAllByText('笔记').some((el) => el.classList.contains('type-pill-primary'))).toBe(true);
    expect(screen.getAllByText('#b')).toHaveLength(2);
    expect(screen.queryByText('#c')).toBeNull();
    expect(screen.getAllByText('刚刚')).toHaveLength(2);
    expect(screen.getByText('Title x').closest('a')?.getAttribute('href')).toBe('/entry/x');

    fireEvent.click(screen.getByRole('button', { name: '语录' }));
    expect(screen.getByText('1 / 2')).toBeTruthy();
    expect(screen.queryByText('Title x')).toBeNull();
    fireEvent.click(screen.getByRole('button', { name: '教程' }));
    expect(screen.getByText('没有「教程」分类的档案')).toBeTruthy();
  });

  it('says what to do with an empty cabinet, and reloads on changes', async () => {
    const pages: unknown[] = [];
    const { fake } = show(pages);
    expect(await screen.findByText('档案柜还是空的')).toBeTruthy();
    pages.push(entry('n', ['note']));
    act(() => fake.emit('pages-changed', { reason: 'created', pageId: 'n' }));
    expect(await screen.findByText('Title n')).toBeTruthy();
  });

  it('takes the entries from the tree the sidebar reads, newest first, without a second scan', async () => {
    const older = { ...entry('old', ['note']), updatedAt: '2025-01-01T00:00:00.000Z' };
    const newer = { ...entry('new', ['note']), groupId: 'g', updatedAt: '2025-02-01T00:00:00.000Z' };
    const fake = new FakeTransport({
      groupTree: () => ({
        forest: [{ group: { id: 'g', name: 'G' }, depth: 0, children: [], pages: [newer], directCount: 1, totalCount: 1 }],
        ungrouped: [older],
      }),
    });
    showWith(fake);
    await screen.findByText('Title old');
    expect(screen.getAllByRole('link').map((a) => a.getAttribute('href'))).toEqual(['/entry/new', '/entry/old']);
    expect(fake.callsOf('listPages')).toHaveLength(0);
  });

  it('reads the previews of the cards shown only, as the tree carries none', async () => {
    const slim = (id: string, updatedAt: string) => {
      const { preview: _p, sourceUrl: _s, createdAt: _c, version: _v, ...rest } = { ...entry(id, ['note']), updatedAt };
      return rest;
    };
    const ungrouped = Array.from({ length: 14 }, (_, i) => slim(`e${i}`, `2025-01-${String(28 - i).padStart(2, '0')}`));
    const previews = deferred<void>();
    const fake = new FakeTransport({
      groupTree: () => ({ forest: [], ungrouped }),
      pageSummaries: async ({ ids }) => {
        await previews.promise;
        return (ids as string[])
          .filter((id) => id !== 'e1')
          .map((id) => ({ ...entry(id, ['note']), preview: `text of ${id}` }));
      },
    });
    showWith(fake);
    // No grid is drawn before the previews are in: neither an empty one nor
    // cards without them.
    await waitFor(() => expect(fake.callsOf('pageSummaries')).toHaveLength(1));
    expect(document.querySelector('.home-grid')).toBeNull();
    previews.resolve();
    expect(await screen.findByText('text of e0')).toBeTruthy();
    expect(fake.callsOf('pageSummaries').map((c) => c.args.ids)).toEqual([ungrouped.slice(0, 12).map((e) => e.id)]);
    // An entry gone meanwhile keeps its card, without a preview.
    expect(screen.getByText('Title e1')).toBeTruthy();
    expect(screen.queryByText('text of e1')).toBeNull();
    expect(screen.queryByText('Title e12')).toBeNull();
  });

  it('draws the first cards from the newest entries the tree gives in full, reading only for other choices', async () => {
    const newest = { ...entry('n', ['note']), preview: 'newest text', updatedAt: '2025-02-01T00:00:00.000Z' };
    const quote = { ...entry('q', ['quote']), preview: 'quote text', updatedAt: '2025-01-01T00:00:00.000Z' };
    const slim = ({ preview: _p, sourceUrl: _s, createdAt: _c, version: _v, ...rest }: typeof newest) => rest;
    const fake = new FakeTransport({
      groupTree: () => ({ forest: [], ungrouped: [slim(newest), slim(quote)], recent: [newest] }),
      pageSummaries: () => [quote],
    });
    showWith(fake);
    // Two cards, one preview known: the other is read, and both show at once.
    expect(await screen.findByText('newest text')).toBeTruthy();
    expect(screen.getByText('quote text')).toBeTruthy();
    expect(fake.callsOf('pageSummaries').map((c) => c.args.ids)).toEqual([['q']]);
    fireEvent.click(screen.getByRole('button', { name: '笔记' }));
    expect(await screen.findByText('newest text')).toBeTruthy();
    expect(fake.callsOf('pageSummaries')).toHaveLength(1); // known: no read
  });

  it('draws the first screen of a long list at once, with the whole count, and waits for the whole one for a type', async () => {
    const newest = { ...entry('n', ['note']), preview: 'newest text', updatedAt: '2025-02-01T00:00:00.000Z' };
    const quote = { ...entry('q', ['quote']), groupId: 'g', updatedAt: '2025-01-01T00:00:00.000Z' };
    const deep = { group: { id: 'g', name: 'G' }, depth: 1, children: [], pages: [quote], directCount: 1, totalCount: 1 };
    const root = { group: { id: 'r', name: 'R' }, depth: 0, children: [deep], pages: [], directCount: 0, totalCount: 1 };
    const whole = deferred<void>();
    const fake = new FakeTransport({
      groupTree: async ({ firstScreen }) => {
        if (firstScreen === undefined) await whole.promise;
        const cut = firstScreen !== undefined;
        return {
          forest: [cut ? { ...root, children: [{ ...deep, pages: [] }] } : root],
          ungrouped: [newest],
          ungroupedCount: 1,
          partial: cut,
          recent: [newest, quote],
        };
      },
    });
    installTransport(fake);
    // As the session starts them, before the view is there.
    startFirstLibraryReads();
    render(
      <MemoryRouter future={ROUTER_FUTURE}>
        <HomeView onCreate={() => {}} />
      </MemoryRouter>,
    );
    expect(await screen.findByText('newest text')).toBeTruthy();
    expect(screen.getByText('Title q')).toBeTruthy();
    expect(screen.getByText('共 2')).toBeTruthy();
    expect(fake.callsOf('pageSummaries')).toHaveLength(0);
    fireEvent.click(screen.getByRole('button', { name: '语录' }));
    expect(screen.getByRole('status', { name: '加载档案' })).toBeTruthy();
    expect(screen.queryByText('1 / 2')).toBeNull();
    whole.resolve();
    expect(await screen.findByText('1 / 2')).toBeTruthy();
    expect(screen.queryByText('Title n')).toBeNull();
    expect(fake.callsOf('groupTree').map((c) => c.args)).toEqual([{ firstScreen: FIRST_SCREEN_ENTRIES }, {}]);
  });

  it('still draws the cards when their previews cannot be read', async () => {
    const { preview: _p, ...slim } = entry('only', ['note']);
    const error = vi.spyOn(console, 'error').mockImplementation(() => {});
    showWith(new FakeTransport({ groupTree: () => ({ forest: [], ungrouped: [slim] }) }));
    expect(await screen.findByText('Title only')).toBeTruthy();
    expect(screen.queryByText('preview')).toBeNull();
    error.mockRestore();
  });

  it('opens the create dialog at once for "/?create"', async () => {
    const { onCreate } = show([], '/?create');
    await screen.findByText('档案柜还是空的');
    expect(onCreate).toHaveBeenCalledTimes(1);
  });
});
