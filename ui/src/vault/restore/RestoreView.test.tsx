import { fireEvent, render, screen } from '@testing-library/react';
import { MemoryRouter, Route, Routes } from 'react-router-dom';
import { describe, expect, it, vi } from 'vitest';
import { installTransport } from '../../bridge';
import { ROUTER_FUTURE } from '../../main/routerFuture';
import { FakeTransport } from '../../test/fakeTransport';
import { RestoreView } from './RestoreView';

const PHRASE = 'alpha bravo charlie delta echo foxtrot golf hotel india juliet kilo lima';
const syncInfo = { userId: 'u1', syncBase: { id: 'b1', libraryId: 'abcdef1234567890' }, snapshots: [], localPageCount: 0 };
const restored = { source: 'sync', libraryId: 'abcdef1234567890', initialSync: null, initialSyncError: null, conflictCopies: 0 };

function start(handlers: ConstructorParameters<typeof FakeTransport>[0], onComplete?: () => void) {
  const fake = new FakeTransport({ restoreInfo: () => syncInfo, restoreFromCloud: () => restored, ...handlers });
  installTransport(fake);
  render(
    <MemoryRouter initialEntries={['/restore']} future={ROUTER_FUTURE}>
      <Routes>
        <Route path="/restore" element={<RestoreView onComplete={onComplete} />} />
        <Route path="/" element={<p>home</p>} />
      </Routes>
    </MemoryRouter>,
  );
  return fake;
}

describe('RestoreView', () => {
  it('unlocks the sync data with a pasted phrase and completes through the callback', async () => {
    const onComplete = vi.fn();
    const fake = start({}, onComplete);
    await screen.findByText('云端同步数据(最新状态)');
    expect(screen.getByText(/库编号 abcdef12… ·/)).toBeTruthy();
    fireEvent.click(screen.getByRole('button', { name: '下一步' }));
    fireEvent.click(screen.getByRole('radio', { name: '12 词短语' }));
    fireEvent.change(screen.getByLabelText('12 词短语'), { target: { value: PHRASE.replace(/ /g, '\n') } });
    fireEvent.click(screen.getByRole('button', { name: '解锁并恢复' }));
    await screen.findByText('恢复完成');
    expect(fake.callsOf('restoreFromCloud')[0]?.args).toEqual({ phrase: PHRASE.split(' ') });
    fireEvent.click(screen.getByRole('button', { name: '开始使用' }));
    expect(onComplete).toHaveBeenCalledTimes(1);
  });

  it('keeps the typed password after a wrong credential and goes to the error stage on other failures', async () => {
    let answer: unknown = { name: 'CredentialError', message: '密码错误' };
    const fake = start({
      restoreFromCloud: () => {
        throw answer;
      },
    });
    fireEvent.click(await screen.findByRole('button', { name: '下一步' }));
    const field = screen.getByLabelText('恢复密码') as HTMLInputElement;
    fireEvent.click(screen.getByRole('button', { name: '解锁并恢复' }));
    expect(await screen.findByText('请输入密码')).toBeTruthy();
    expect(fake.callsOf('restoreFromCloud')).toHaveLength(0);
    fireEvent.change(field, { target: { value: 'wrong one' } });
    fireEvent.click(screen.getByRole('button', { name: '解锁并恢复' }));
    await screen.findByText('密码错误');
    expect((screen.getByLabelText('恢复密码') as HTMLInputElement).value).toBe('wrong one');
    answer = { name: 'RestoreError', message: '云端数据创建时还没有密码凭据,请改用 12 词短语解锁' };
    fireEvent.click(screen.getByRole('button', { name: '解锁并恢复' }));
    await screen.findByText('无法恢复');
    expect(screen.getByRole('alert').textContent).toBe('云端数据创建时还没有密码凭据,请改用 12 词短语解锁');
    fireEvent.click(screen.getByRole('button', { name: '返回首页' }));
    await screen.findByText('home');
  });

  it('lists snapshots newest first, warns about local entries and restores the chosen one', async () => {
    const fake = start({
      restoreInfo: () => ({
        userId: 'u1',
        syncBase: null,
        snapshots: [
          { id: 'old', createdAt: '2026-01-01T08:00:00.000Z', sizeBytes: 1048576, libraryId: 'lib-old-0001' },
          { id: 'new', createdAt: '2026-06-01T08:00:00.000Z', sizeBytes: 3 * 1048576 + 104858, libraryId: 'lib-new-0002' },
        ],
        localPageCount: 5,
      }),
    });
    const options = await screen.findAllByRole('option');
    expect(options.map((o) => o.getAttribute('aria-selected'))).toEqual(['true', 'false']);
    expect(options[0]?.textContent).toContain('3.1 MB · 库编号 lib-new-…');
    expect(screen.getByRole('note').textContent).toContain('本机已有 5 篇档案');
    fireEvent.click(screen.getByText('1.0 MB · 库编号 lib-old-…'));
    fireEvent.click(screen.getByRole('button', { name: '下一步' }));
    fireEvent.change(screen.getByLabelText('恢复密码'), { target: { value: 'pw' } });
    fireEvent.click(screen.getByRole('button', { name: '解锁并恢复' }));
    await screen.findByText('恢复完成');
    expect(fake.callsOf('restoreFromCloud')[0]?.args).toEqual({ password: 'pw', snapshotId: 'old' });
  });

  it('keeps "下一步" disabled without sync data or snapshots', async () => {
    start({ restoreInfo: () => ({ userId: 'u1', syncBase: null, snapshots: [], localPageCount: 0 }) });
    await screen.findByText('云端没有可用的快照。可能原因：从未开启过备份 / 已清空。');
    expect((screen.getByRole('button', { name: '下一步' }) as HTMLButtonElement).disabled).toBe(true);
  });

  it('shows an opening failure in the error stage', async () => {
    start({ restoreInfo: () => Promise.reject({ name: 'RestoreError', message: '该账号尚未开启云端备份。请先在原设备打开加密备份功能。' }) });
    await screen.findByText('无法恢复');
    expect(screen.getByText('该账号尚未开启云端备份。请先在原设备打开加密备份功能。')).toBeTruthy();
  });
});
