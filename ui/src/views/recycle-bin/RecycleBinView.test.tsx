import { act, fireEvent, render, screen, waitFor, within } from '@testing-library/react';
import { MemoryRouter, useLocation } from 'react-router-dom';
import { afterEach, describe, expect, it, vi } from 'vitest';
import { installTransport } from '../../bridge';
import { ROUTER_FUTURE } from '../../main/routerFuture';
import { FakeTransport } from '../../test/fakeTransport';
import { ConfirmHost, dismissAllConfirms } from '../shared/confirm';
import { RecycleBinView } from './RecycleBinView';

const item = (id: string, title: string, deletedAt: string) => ({
  id,
  slug: `${id}-slug`,
  title,
  pageTypes: ['note'],
  tags: ['t1', 't2', 't3'],
  preview: '',
  groupId: null,
  sourceUrl: null,
  createdAt: deletedAt,
  updatedAt: deletedAt,
  version: 1,
});

function Path() {
  return <output data-testid="path">{useLocation().pathname}</output>;
}

function open(handlers: ConstructorParameters<typeof FakeTransport>[0] = {}) {
  let trash = [item('a', 'Alpha', '2025-03-02T00:00:00.000Z'), item('b', 'Beta', '2025-03-01T00:00:00.000Z')];
  const fake = new FakeTransport({
    cleanupExpiredTrash: () => 0,
    listTrash: () => trash,
    loadManifest: () => ({ trashCount: trash.length, trashOldestAt: '2025-03-01T00:00:00.000Z' }),
    readTrashPageById: ({ id }) => trash.find((t) => t.id === id) ?? null,
    restorePage: ({ id }) => ({ ...trash.find((t) => t.id === id) }),
    purgePage: ({ id }) => {
      trash = trash.filter((t) => t.id !== id);
      return null;
    },
    emptyTrash: () => {
      trash = [];
      return null;
    },
    ...handlers,
  });
  installTransport(fake);
  render(
    <MemoryRouter initialEntries={['/recycle-bin']} future={ROUTER_FUTURE}>
      <RecycleBinView />
      <ConfirmHost />
      <Path />
    </MemoryRouter>,
  );
  return fake;
}

const row = (title: string) => screen.getByText(title).closest('li') as HTMLElement;
const askedDialog = (text: string) => screen.getByText(text).closest('[role="alertdialog"]') as HTMLElement;

afterEach(() => {
  act(() => dismissAllConfirms());
  vi.restoreAllMocks();
});

describe('RecycleBinView', () => {
  it('cleans up expired entries before listing, newest deletion first', async () => {
    const fake = open();
    await screen.findByText('Alpha');
    expect(fake.calls.map((c) => c.name).slice(0, 1)).toEqual(['cleanupExpiredTrash']);
    expect(fake.callsOf('cleanupExpiredTrash')[0].args).toEqual({ days: 30 });
    expect(screen.getAllByRole('listitem').map((li) => li.getAttribute('data-page-id'))).toEqual(['a', 'b']);
    expect(within(row('Alpha')).getByText('#t2')).toBeTruthy();
    expect(within(row('Alpha')).queryByText('#t3')).toBeNull();
    expect(screen.getByText('2 份档案在回收箱')).toBeTruthy();
  });

  it('changes nothing when a purge or the emptying is declined, and purges by id when confirmed', async () => {
    const fake = open();
    await screen.findByText('Alpha');
    fireEvent.click(within(row('Beta')).getByRole('button', { name: '彻底删除' }));
    fireEvent.click(within(askedDialog('彻底删除「Beta」？此操作不可恢复。')).getByRole('button', { name: '取消' }));
    fireEvent.click(screen.getByRole('button', { name: '清空回收箱' }));
    const emptyQuestion = '清空整个回收箱？所有档案都会永久删除(云端备份不受影响)。';
    fireEvent.click(within(await waitFor(() => askedDialog(emptyQuestion))).getByRole('button', { name: '取消' }));
    await waitFor(() => expect(screen.queryByRole('alertdialog')).toBeNull());
    expect(fake.callsOf('purgePage')).toHaveLength(0);
    expect(fake.callsOf('emptyTrash')).toHaveLength(0);

    fireEvent.click(within(row('Beta')).getByRole('button', { name: '彻底删除' }));
    fireEvent.click(within(askedDialog('彻底删除「Beta」？此操作不可恢复。')).getByRole('button', { name: '彻底删除' }));
    await waitFor(() => expect(screen.queryByText('Beta')).toBeNull());
    expect(fake.callsOf('purgePage')[0].args).toEqual({ id: 'b' });
  });

  it('restores by id, opens the restored entry and only logs a failed metadata refresh', async () => {
    const error = vi.spyOn(console, 'error').mockImplementation(() => {});
    const fake = open({
      refreshEntryMetadata: () => {
        throw { name: 'LlmError', message: 'no model' };
      },
    });
    await screen.findByText('Alpha');
    fireEvent.click(within(row('Alpha')).getByRole('button', { name: '恢复' }));
    await waitFor(() => expect(screen.getByTestId('path').textContent).toBe('/entry/a-slug'));
    expect(fake.callsOf('restorePage')[0].args).toEqual({ id: 'a' });
    expect(fake.callsOf('refreshEntryMetadata')[0].args).toEqual({ id: 'a', label: 'wiki_restore' });
    await waitFor(() =>
      expect(error).toHaveBeenCalledWith('[RecycleBinView] background wiki_restore LLM failed:', expect.anything()),
    );
  });

  it('reports a missing recycle-bin record without restoring', async () => {
    vi.spyOn(console, 'error').mockImplementation(() => {});
    const fake = open({ readTrashPageById: () => null });
    await screen.findByText('Alpha');
    fireEvent.click(within(row('Alpha')).getByRole('button', { name: '恢复' }));
    expect(await screen.findByText('找不到 trash 文件')).toBeTruthy();
    expect(fake.callsOf('restorePage')).toHaveLength(0);
  });

  it('says so when the bin is empty', async () => {
    open({ listTrash: () => [], loadManifest: () => ({ trashCount: 0 }) });
    expect(await screen.findByText('回收箱是空的')).toBeTruthy();
    expect(screen.queryByRole('button', { name: '清空回收箱' })).toBeNull();
  });
});
