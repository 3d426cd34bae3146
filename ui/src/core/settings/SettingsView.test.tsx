import { act, fireEvent, render, screen, waitFor, within } from '@testing-library/react';
import { MemoryRouter } from 'react-router-dom';
import { afterEach, describe, expect, it } from 'vitest';
import { installTransport } from '../../bridge';
import { CurrentUserContext } from '../../main/currentUser';
import { ROUTER_FUTURE } from '../../main/routerFuture';
import { FakeTransport } from '../../test/fakeTransport';
import { ConfirmHost, dismissAllConfirms } from '../../views/shared/confirm';
import { SettingsView } from './SettingsView';

const user = { id: '0123456789abcdef', email: 'a@example.com', created_at: '2025-03-04T05:06:07.000Z' };

function show(handlers: ConstructorParameters<typeof FakeTransport>[0] = {}) {
  const fake = new FakeTransport({
    getLibraryPath: () => '/data/accounts/u/library',
    defaultLibraryPath: () => '/data/accounts/u/library',
    ...handlers,
  });
  installTransport(fake);
  const view = render(
    <MemoryRouter future={ROUTER_FUTURE}>
      <CurrentUserContext.Provider value={user}>
        <SettingsView />
        <ConfirmHost />
      </CurrentUserContext.Provider>
    </MemoryRouter>,
  );
  return { fake, view };
}

describe('SettingsView', () => {
  afterEach(() => {
    dismissAllConfirms();
    installTransport(null);
  });

  it('lays the cards out in order, with placeholders in the slots of other areas', async () => {
    const { view } = show();
    const slots = [...view.container.querySelectorAll('[data-slot]')].map((n) => n.getAttribute('data-slot'));
    expect(slots).toEqual([
      'account-info',
      'storage-location',
      'llm',
      'cloud-backup',
      'local-backup-export',
      'local-backup-import',
      'appearance',
      'account',
      'help',
    ]);
    const info = view.container.querySelector('[data-slot="account-info"]') as HTMLElement;
    expect(within(info).queryByText('昵称')).toBeNull();
    expect(within(info).getByText('01234567…').getAttribute('title')).toBe(user.id);
    await screen.findByText('/data/accounts/u/library');
    // The current location is the default: nothing to reset.
    expect((screen.getByRole('button', { name: '重置为默认' }) as HTMLButtonElement).disabled).toBe(true);
  });

  it('imports only after showing what the file holds and hearing yes', async () => {
    const { fake } = show({
      openDialog: () => '/backups/b.zip',
      importLocalBackup: ({ replace }) =>
        replace
          ? { pageCount: 3, trashCount: 1, groupCount: 2, mediaCount: 4 }
          : { pageCount: 3, trashCount: 1, groupCount: 2, mediaCount: 4, createdAt: null, preview: true },
    });
    fireEvent.change(screen.getByLabelText('导入用的本地备份密码'), { target: { value: 'pw' } });
    fireEvent.click(screen.getByRole('button', { name: '从 .zip 导入备份' }));
    const question = await screen.findByText(/备份里有 3 篇档案、1 篇回收站、2 个分组、4 张图片/);
    expect(fake.callsOf('importLocalBackup').map((c) => c.args.replace)).toEqual([false]);
    const dialog = question.closest('[role="dialog"],[role="alertdialog"]') as HTMLElement;
    await act(async () => fireEvent.click(within(dialog).getByRole('button', { name: '导入' })));
    await screen.findByText('导入成功:3 篇档案、1 篇回收站、2 个分组、4 张图片');
    expect(fake.callsOf('importLocalBackup').map((c) => c.args)).toEqual([
      { path: '/backups/b.zip', password: 'pw', replace: false },
      { path: '/backups/b.zip', password: 'pw', replace: true },
    ]);
  });

  it('shows the engine refusal after a cross and never opens the dialog for a short password', async () => {
    const { fake } = show({
      saveDialog: () => '/backups/out.zip',
      exportLocalBackup: () => {
        throw { name: 'IoError', message: '磁盘已满' };
      },
    });
    const [password, confirmation] = [screen.getByLabelText('本地备份密码'), screen.getByLabelText('确认本地备份密码')];
    fireEvent.change(password, { target: { value: 'short' } });
    fireEvent.click(screen.getByRole('button', { name: '导出为加密 .zip' }));
    expect(await screen.findByText('本地备份密码至少 8 个字符')).toBeTruthy();
    expect(fake.callsOf('saveDialog')).toHaveLength(0);
    fireEvent.change(password, { target: { value: 'long enough' } });
    fireEvent.change(confirmation, { target: { value: 'long enough' } });
    fireEvent.click(screen.getByRole('button', { name: '导出为加密 .zip' }));
    await waitFor(() => expect(screen.getByRole('alert').textContent).toBe('✗ 磁盘已满'));
    expect(fake.callsOf('saveDialog')[0].args.defaultPath).toMatch(/^brimvale-backup-\d{8}-\d{4}\.zip$/);
  });
});
