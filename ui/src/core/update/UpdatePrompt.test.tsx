import { act, fireEvent, render, screen, waitFor } from '@testing-library/react';
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { installTransport } from '../../bridge';
import { clearToasts, getToasts } from '../../main/toastStore';
import { deferred, FakeTransport } from '../../test/fakeTransport';
import { resetUpdateSession } from './UpdateChecker';
import { UpdatePrompt } from './UpdatePrompt';

type Offer = { version: string; body?: string } | null;

interface HostScript {
  offer?: () => Offer | Promise<Offer>;
  config?: () => unknown;
  install?: () => unknown;
}

function host({ offer = () => null, config = () => ({ min_supported_version: '1.0.0' }), install = () => null }: HostScript) {
  return new FakeTransport({
    appVersion: () => '1.2.1',
    clientConfig: config,
    updateInstallId: () => 'install-1',
    recordUpdateOffer: () => null,
    checkUpdate: offer,
    downloadAndInstallUpdate: install,
    restartApp: () => null,
  });
}

function start(fake: FakeTransport) {
  installTransport(fake);
  return render(<UpdatePrompt />);
}

/** Lets a check that has been started run to its end. */
async function settle() {
  for (let i = 0; i < 10; i++) await act(async () => {});
}

const toasts = () => getToasts().map(({ title, description, variant }) => ({ title, description, variant }));

let logged: ReturnType<typeof vi.spyOn>;
beforeEach(() => {
  resetUpdateSession();
  clearToasts();
  logged = vi.spyOn(console, 'error').mockImplementation(() => {});
});
afterEach(() => vi.restoreAllMocks());

describe('UpdatePrompt', () => {
  it('asks the host with the install id, channel and version, and leaves the token to the host', async () => {
    const fake = host({});
    start(fake);
    await waitFor(() => expect(fake.callsOf('checkUpdate')).toHaveLength(1));
    expect(fake.callsOf('checkUpdate')[0].args).toEqual({
      headers: { 'X-Install-Id': 'install-1', 'X-Channel': 'stable', 'X-Desktop-Version': '1.2.1' },
      withAuth: true,
    });
    await settle();
    expect(fake.callsOf('recordUpdateOffer')).toHaveLength(0);
    expect(screen.queryByRole('alert')).toBeNull();
  });

  it('offers a new minor version in a banner that stays dismissed for that version only', async () => {
    let offer: Offer = { version: '1.3.0', body: '新的侧栏\n更快的搜索' };
    const fake = host({ offer: () => offer });
    start(fake);
    const banner = await screen.findByRole('alert');
    expect(banner.textContent).toContain('可用更新');
    expect(banner.textContent).toContain('Brimvale 1.3.0 已发布');
    expect(screen.getByText(/新的侧栏/).textContent).toBe('新的侧栏\n更快的搜索');
    expect(fake.callsOf('recordUpdateOffer')[0].args).toEqual({ version: '1.3.0' });

    fireEvent.click(screen.getByRole('button', { name: '稍后' }));
    expect(screen.queryByRole('alert')).toBeNull();
    await act(async () => window.dispatchEvent(new Event('focus')));
    await settle();
    expect(fake.callsOf('checkUpdate')).toHaveLength(2);
    expect(screen.queryByRole('alert')).toBeNull();

    offer = { version: '1.4.0' };
    await act(async () => window.dispatchEvent(new Event('focus')));
    expect((await screen.findByRole('alert')).textContent).toContain('Brimvale 1.4.0 已发布');
    fireEvent.click(screen.getByRole('button', { name: '关闭' }));
    expect(screen.queryByRole('alert')).toBeNull();
  });

  it('installs from the banner at once and restarts; a failure says so without a description', async () => {
    let fail = true;
    const fake = host({
      offer: () => ({ version: '1.3.0' }),
      install: () => {
        if (fail) throw { name: 'Error', message: 'signature mismatch' };
        return null;
      },
    });
    start(fake);
    fireEvent.click(await screen.findByRole('button', { name: '立即更新' }));
    await settle();
    expect(toasts()).toEqual([{ title: '更新失败，请稍后重试', description: undefined, variant: 'error' }]);
    expect(logged).toHaveBeenCalledWith('[update] install failed', expect.objectContaining({ message: 'signature mismatch' }));
    expect(fake.callsOf('restartApp')).toHaveLength(0);

    fail = false;
    fireEvent.click(screen.getByRole('button', { name: '立即更新' }));
    await waitFor(() => expect(fake.callsOf('restartApp')).toHaveLength(1));
    expect(fake.callsOf('downloadAndInstallUpdate').map((c) => c.args)).toEqual([
      { version: '1.3.0', installAt: 'now' },
      { version: '1.3.0', installAt: 'now' },
    ]);
  });

  it('forces an update below the minimum version, with a dialog nothing closes', async () => {
    const install = deferred<null>();
    const fake = host({
      config: () => ({ min_supported_version: '1.2.2' }),
      offer: () => ({ version: '1.2.3', body: '[severity:mandatory]\n修复档案读取\n第二行' }),
      install: () => install.promise,
    });
    start(fake);
    const dialog = await screen.findByRole('alertdialog');
    expect(dialog.textContent).toContain('需要更新 Brimvale');
    expect(dialog.textContent).toContain('必须更新 · 数据兼容性变更');
    expect(dialog.textContent).toContain('Brimvale 1.2.3 修复了一个关键问题， 旧版本(你的 1.2.1)可能导致本地档案数据无法读取。必须立即更新才能继续使用。');
    expect(screen.getByText('更新内容')).toBeTruthy();
    expect(screen.getByText(/修复档案读取/).textContent).toBe('修复档案读取\n第二行');
    expect(dialog.textContent).toContain('macOS 用户：安装时系统可能提示输入密码以授权 Brimvale 替换自身(非恶意行为)');
    expect(fake.callsOf('downloadAndInstallUpdate')).toHaveLength(0); // a patch number, but forced: no quiet install

    fireEvent.keyDown(dialog, { key: 'Escape' });
    fireEvent.mouseDown(dialog.parentElement!);
    expect(screen.getByRole('alertdialog')).toBe(dialog);
    const unload = new Event('beforeunload', { cancelable: true });
    window.dispatchEvent(unload);
    expect(unload.defaultPrevented).toBe(true);

    fireEvent.click(screen.getByRole('button', { name: '立即更新并重启' }));
    await waitFor(() => expect(fake.callsOf('downloadAndInstallUpdate')).toHaveLength(1));
    const call = fake.callsOf('downloadAndInstallUpdate')[0];
    expect(call.args).toEqual({ version: '1.2.3', installAt: 'now' });
    const callId = fake.callIdOf(call);
    act(() => {
      fake.emit('update-progress', { callId, event: 'Started', contentLength: 400 });
      fake.emit('update-progress', { callId, event: 'Progress', chunkLength: 100 });
      fake.emit('update-progress', { callId: 'someone-else', event: 'Progress', chunkLength: 300 });
      fake.emit('update-progress', { callId, event: 'Progress', chunkLength: 101 });
    });
    expect(screen.getByText('50%')).toBeTruthy();
    expect(screen.getByText('下载中，请勿关闭窗口')).toBeTruthy();
    expect(screen.queryByRole('button', { name: '立即更新并重启' })).toBeNull();

    await act(async () => install.resolve(null));
    await waitFor(() => expect(fake.callsOf('restartApp')).toHaveLength(1));
    expect(screen.getByText('正在安装，稍候...')).toBeTruthy();
  });

  it('offers the forced update again after a failed install, with the error notice', async () => {
    const fake = host({
      offer: () => ({ version: '1.3.0', body: '[severity:mandatory] 关键修复' }),
      install: () => {
        throw { name: 'Error', message: 'disk full' };
      },
    });
    start(fake);
    expect((await screen.findByRole('alertdialog')).textContent).toContain('关键修复');
    expect(screen.queryByText(/severity/)).toBeNull();
    fireEvent.click(screen.getByRole('button', { name: '立即更新并重启' }));
    expect(await screen.findByRole('button', { name: '立即更新并重启' })).toBeTruthy();
    await settle();
    expect(toasts()).toEqual([{ title: '更新失败', description: '请稍后重试，或前往官网下载最新版', variant: 'error' }]);
    expect(fake.callsOf('restartApp')).toHaveLength(0);
  });

  it('downloads a patch quietly for the next start, once', async () => {
    const fake = host({ config: () => Promise.reject({ name: 'NetworkError', message: 'down' }), offer: () => ({ version: '1.2.3' }) });
    start(fake);
    await waitFor(() => expect(toasts()).toEqual([{ title: '更新已下载', description: '下次启动时会自动安装 1.2.3', variant: 'success' }]));
    expect(fake.callsOf('downloadAndInstallUpdate').map((c) => c.args)).toEqual([{ version: '1.2.3', installAt: 'quit' }]);
    expect(screen.queryByRole('alert')).toBeNull();
    expect(screen.queryByRole('alertdialog')).toBeNull();

    await act(async () => window.dispatchEvent(new Event('focus')));
    await settle();
    expect(fake.callsOf('checkUpdate')).toHaveLength(2);
    expect(fake.callsOf('downloadAndInstallUpdate')).toHaveLength(1);
    expect(fake.callsOf('restartApp')).toHaveLength(0);
  });

  it('logs a failed check or background download and shows nothing', async () => {
    const fake = host({
      offer: () => {
        throw { name: 'NetworkError', message: 'no network' };
      },
    });
    start(fake);
    await waitFor(() =>
      expect(logged).toHaveBeenCalledWith('[update] check failed, will retry next launch', expect.objectContaining({ message: 'no network' })),
    );
    await settle();
    expect(screen.queryByRole('alert')).toBeNull();
    expect(toasts()).toEqual([]);

    fake.handlers.checkUpdate = () => ({ version: '1.2.9' });
    fake.handlers.downloadAndInstallUpdate = () => {
      throw { name: 'Error', message: 'truncated' };
    };
    await act(async () => window.dispatchEvent(new Event('focus')));
    await waitFor(() =>
      expect(logged).toHaveBeenCalledWith('[update] background download failed', expect.objectContaining({ message: 'truncated' })),
    );
    await settle();
    expect(toasts()).toEqual([]);
  });

  it('stops checking at sign-out, and a check that ends later changes nothing', async () => {
    const answer = deferred<Offer>();
    const fake = host({ offer: () => answer.promise });
    const view = start(fake);
    await waitFor(() => expect(fake.callsOf('checkUpdate')).toHaveLength(1));
    view.unmount();
    await act(async () => answer.resolve({ version: '1.2.5' }));
    await act(async () => window.dispatchEvent(new Event('focus')));
    await settle();
    expect(fake.callsOf('checkUpdate')).toHaveLength(1);
    expect(fake.callsOf('downloadAndInstallUpdate')).toHaveLength(0);
    expect(toasts()).toEqual([]);
  });
  it('does not start a second check while one runs', async () => {
    const answer = deferred<Offer>();
    const fake = host({ offer: () => answer.promise });
    start(fake);
    await waitFor(() => expect(fake.callsOf('checkUpdate')).toHaveLength(1));
    await act(async () => window.dispatchEvent(new Event('focus')));
    await settle();
    expect(fake.callsOf('appVersion')).toHaveLength(1);
    await act(async () => answer.resolve(null));
    await act(async () => window.dispatchEvent(new Event('focus')));
    await waitFor(() => expect(fake.callsOf('checkUpdate')).toHaveLength(2));
  });

  it('keeps quiet about a background download that ends after sign-out', async () => {
    const install = deferred<null>();
    const fake = host({ offer: () => ({ version: '1.2.4' }), install: () => install.promise });
    const view = start(fake);
    await waitFor(() => expect(fake.callsOf('downloadAndInstallUpdate')).toHaveLength(1));
    view.unmount();
    await act(async () => install.resolve(null));
    await settle();
    expect(toasts()).toEqual([]);
  });
});
