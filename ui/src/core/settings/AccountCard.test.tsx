import { act, fireEvent, render, screen, waitFor } from '@testing-library/react';
import { afterEach, describe, expect, it, vi } from 'vitest';
import { installTransport } from '../../bridge';
import { FakeTransport } from '../../test/fakeTransport';
import { setLeaveGuard } from '../../views/shared/unsavedChanges';
import { AccountCard } from './AccountCard';

function open(check: { hasCloudCopy: boolean; pendingChangeCount: number }, signOut: () => unknown = () => null) {
  const fake = new FakeTransport({ signOutCheck: () => check, signOut });
  installTransport(fake);
  const onSignedOut = vi.fn();
  render(<AccountCard onSignedOut={onSignedOut} />);
  return { fake, onSignedOut };
}

const WARNING = /当前账号没有可用的云端副本/;

describe('AccountCard sign-out', () => {
  afterEach(() => installTransport(null));

  it('warns with the unsent count only while the wipe box is ticked and there is no cloud copy', async () => {
    const { fake, onSignedOut } = open({ hasCloudCopy: false, pendingChangeCount: 2 });
    fireEvent.click(screen.getByRole('button', { name: '退出登录' }));
    const box = await screen.findByRole('checkbox', { name: '同时删除这台电脑上的档案副本' });
    expect((box as HTMLInputElement).checked).toBe(false);
    expect(screen.queryByText(WARNING)).toBeNull();
    fireEvent.click(box);
    expect(screen.getByRole('alert').textContent).toContain('（还有 2 条改动未同步）');
    expect(screen.getByRole('alert').textContent).toContain('永久丢失、无法找回');
    fireEvent.click(screen.getByRole('button', { name: '删除本机档案并退出' }));
    await waitFor(() => expect(onSignedOut).toHaveBeenCalled());
    expect(fake.callsOf('signOut')[0].args).toEqual({ wipe: true });
  });

  it('shows no warning when a cloud copy exists and signs out without wiping by default', async () => {
    const { fake, onSignedOut } = open({ hasCloudCopy: true, pendingChangeCount: 5 });
    fireEvent.click(screen.getByRole('button', { name: '退出登录' }));
    fireEvent.click(await screen.findByRole('checkbox'));
    expect(screen.queryByText(WARNING)).toBeNull();
    fireEvent.click(screen.getByRole('checkbox'));
    const dialogButtons = screen.getAllByRole('button', { name: '退出登录' });
    fireEvent.click(dialogButtons[dialogButtons.length - 1]);
    await waitFor(() => expect(onSignedOut).toHaveBeenCalled());
    expect(fake.callsOf('signOut')[0].args).toEqual({ wipe: false });
  });

  it('still reloads when the sign-out call fails, and is busy meanwhile', async () => {
    let fail: (e: unknown) => void = () => {};
    const { onSignedOut } = open({ hasCloudCopy: true, pendingChangeCount: 0 }, () => new Promise((_, reject) => (fail = reject)));
    fireEvent.click(screen.getByRole('button', { name: '退出登录' }));
    await screen.findByRole('checkbox');
    const buttons = screen.getAllByRole('button', { name: '退出登录' });
    fireEvent.click(buttons[buttons.length - 1]);
    expect(await screen.findByText('处理中…')).toBeTruthy();
    expect((screen.getByRole('button', { name: '取消' }) as HTMLButtonElement).disabled).toBe(true);
    await act(async () => fail({ name: 'NetworkError', message: 'offline' }));
    await waitFor(() => expect(onSignedOut).toHaveBeenCalled());
  });

  it('asks the editor first and stays when the user keeps editing', async () => {
    const remove = setLeaveGuard(() => Promise.resolve(false));
    const { fake } = open({ hasCloudCopy: true, pendingChangeCount: 0 });
    fireEvent.click(screen.getByRole('button', { name: '退出登录' }));
    await act(async () => {});
    expect(screen.queryByRole('checkbox')).toBeNull();
    expect(fake.callsOf('signOutCheck')).toHaveLength(0);
    remove();
  });
});
