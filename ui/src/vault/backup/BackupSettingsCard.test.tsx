import { fireEvent, render, screen, waitFor, within } from '@testing-library/react';
import { MemoryRouter } from 'react-router-dom';
import { describe, expect, it } from 'vitest';
import { installTransport } from '../../bridge';
import { ROUTER_FUTURE } from '../../main/routerFuture';
import { FakeTransport } from '../../test/fakeTransport';
import { ConfirmHost } from '../../views/shared/confirm';
import type { BackupStatus } from '../vaultBridge';
import { BackupSettingsCard } from './BackupSettingsCard';

const ON: BackupStatus = {
  enabled: true,
  hasSalt: true,
  lastBackupAt: '2026-12-15T09:00:00.000Z',
  lastSyncLabel: '5 分钟前',
  pendingRetryCount: 0,
  conflictCopyCount: 0,
  hasMasterKey: true,
  hasPasswordWrap: true,
  showPasswordRecovery: false,
};

function start(initial: BackupStatus, handlers: ConstructorParameters<typeof FakeTransport>[0] = {}) {
  let status = initial;
  const fake = new FakeTransport({
    backupStatus: () => status,
    disableBackup: () => {
      status = { ...status, enabled: false, hasSalt: false, hasMasterKey: false, lastSyncLabel: null };
      return { message: '已关闭备份' };
    },
    ...handlers,
  });
  installTransport(fake);
  render(
    <MemoryRouter future={ROUTER_FUTURE}>
      <BackupSettingsCard />
      <ConfirmHost />
    </MemoryRouter>,
  );
  return { fake, set: (next: BackupStatus) => (status = next) };
}

describe('BackupSettingsCard', () => {
  it('syncs now, showing the outcome and the refreshed tiles', async () => {
    const { set } = start(ON, {
      syncNow: () => {
        set({ ...ON, lastSyncLabel: '刚刚', pendingRetryCount: 1 });
        return { success: false, message: '同步失败，已加入重试队列' };
      },
    });
    fireEvent.click(await screen.findByRole('button', { name: '立即同步' }));
    await screen.findByText('同步失败，已加入重试队列');
    await screen.findByText('刚刚');
    const pending = screen.getByText('待重试').parentElement!;
    expect(pending.getAttribute('data-tone')).toBe('bad');
  });

  it('switches off only after the question, then offers set-up alone', async () => {
    const { fake } = start(ON);
    fireEvent.click(await screen.findByRole('button', { name: '关闭备份' }));
    fireEvent.click(await screen.findByRole('button', { name: '取消' }));
    await waitFor(() => expect(screen.queryByRole('alertdialog')).toBeNull());
    expect(fake.callsOf('disableBackup')).toHaveLength(0);
    fireEvent.click(screen.getByRole('button', { name: '关闭备份' }));
    const dialog = await screen.findByRole('alertdialog');
    expect(dialog.textContent).toContain('关闭云端备份？本地数据丢失后将无法恢复。');
    fireEvent.click(within(dialog).getByRole('button', { name: '关闭备份' }));
    await screen.findByText('已关闭备份');
    expect(screen.getByRole('button', { name: '设置恢复凭据' })).toBeTruthy();
    expect(screen.queryByRole('button', { name: '立即同步' })).toBeNull();
    expect(screen.getByText('未启用')).toBeTruthy();
  });

  it('offers password recovery disabled, with the note, when this device holds no master key', async () => {
    start({ ...ON, hasMasterKey: false, hasPasswordWrap: false, showPasswordRecovery: true });
    const enable = (await screen.findByRole('button', { name: '启用密码恢复' })) as HTMLButtonElement;
    expect(enable.disabled).toBe(true);
    expect((screen.getByRole('button', { name: '立即同步' }) as HTMLButtonElement).disabled).toBe(true);
    expect(screen.getByText('本机未找到备份密钥，请重新设置凭据')).toBeTruthy();
    expect(screen.getByText(/本机没有主密钥，无法启用/)).toBeTruthy();
  });

  it('enables password recovery, clearing the field and hiding the panel', async () => {
    const { fake, set } = start({ ...ON, hasPasswordWrap: false, showPasswordRecovery: true }, {
      enablePasswordRecovery: () => {
        set(ON);
        return { message: '密码恢复已启用，将随下次基线压实自动同步到云端' };
      },
    });
    fireEvent.click(await screen.findByRole('button', { name: '启用密码恢复' }));
    expect(await screen.findByText('请输入密码')).toBeTruthy();
    expect(fake.callsOf('enablePasswordRecovery')).toHaveLength(0);
    fireEvent.change(screen.getByLabelText('恢复密码'), { target: { value: 'a long recovery pw' } });
    fireEvent.click(screen.getByRole('button', { name: '启用密码恢复' }));
    await screen.findByText('密码恢复已启用，将随下次基线压实自动同步到云端');
    expect(fake.callsOf('enablePasswordRecovery')[0]?.args).toEqual({ password: 'a long recovery pw' });
    await waitFor(() => expect(screen.queryByLabelText('恢复密码')).toBeNull());
  });
});
