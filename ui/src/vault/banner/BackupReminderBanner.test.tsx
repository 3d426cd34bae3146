import { fireEvent, render, screen, waitFor } from '@testing-library/react';
import { MemoryRouter, Route, Routes } from 'react-router-dom';
import { beforeEach, describe, expect, it } from 'vitest';
import { installTransport } from '../../bridge';
import { ROUTER_FUTURE } from '../../main/routerFuture';
import { FakeTransport } from '../../test/fakeTransport';
import { resetReadCache } from '../../views/shared/readCache';
import { BackupReminderBanner } from './BackupReminderBanner';

// Each case has a manifest of its own.
beforeEach(() => resetReadCache());

function start(pageCount = 12) {
  let backup: Record<string, unknown> = { enabled: false, salt: null, dismissedInSession: false, permanentlyDismissed: false, firstPromptedAt: null };
  const fake = new FakeTransport({
    getSettings: () => ({ backup }),
    loadManifest: () => ({ pageCount, trashCount: 0 }),
    updateBackupSettings: (patch) => {
      backup = { ...backup, ...patch };
      return { backup };
    },
  });
  installTransport(fake);
  render(
    <MemoryRouter future={ROUTER_FUTURE}>
      <Routes>
        <Route path="/" element={<BackupReminderBanner />} />
        <Route path="/setup-recovery-key" element={<p>setup</p>} />
      </Routes>
    </MemoryRouter>,
  );
  return fake;
}

describe('BackupReminderBanner', () => {
  it.each([
    ['暂不', { dismissedInSession: true }],
    ['关闭(本次启动不再弹出)', { dismissedInSession: true }],
    ['不再提醒', { permanentlyDismissed: true, dismissedInSession: true }],
  ])('"%s" stores its dismissal and hides', async (control, stored) => {
    const fake = start();
    fireEvent.click(await screen.findByRole('button', { name: control }));
    await waitFor(() => expect(screen.queryByText('为你的档案开启云端备份')).toBeNull());
    expect(fake.callsOf('updateBackupSettings')[0]?.args).toMatchObject(stored);
    // Stays hidden after evaluating the stored flags again.
    await waitFor(() => expect(fake.callsOf('getSettings').length).toBe(2));
    expect(screen.queryByText('为你的档案开启云端备份')).toBeNull();
  });

  it('"现在设置" dismisses for this run and opens the set-up view', async () => {
    const fake = start();
    fireEvent.click(await screen.findByRole('button', { name: '现在设置' }));
    await screen.findByText('setup');
    expect(fake.callsOf('updateBackupSettings')[0]?.args).toEqual({ dismissedInSession: true });
  });

  it('stays away below ten entries', async () => {
    const fake = start(9);
    await waitFor(() => expect(fake.callsOf('loadManifest')).toHaveLength(1));
    await new Promise((r) => setTimeout(r, 20));
    expect(screen.queryByText('为你的档案开启云端备份')).toBeNull();
  });
});
