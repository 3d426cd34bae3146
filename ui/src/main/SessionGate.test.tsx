import { act, configure, render, screen } from '@testing-library/react';
import { MemoryRouter, useLocation, useNavigate, type NavigateFunction } from 'react-router-dom';
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { installTransport } from '../bridge';
import { resetServiceBaseUrl } from '../core/serviceUrl';
import { resetReadCache } from '../views/shared/readCache';
import { deferred, FakeTransport } from '../test/fakeTransport';
import { ROUTER_FUTURE } from './routerFuture';
import { SessionGate } from './SessionGate';

// The views behind the gate load on demand: their first import in a test
// run can take longer than the default wait.
configure({ asyncUtilTimeout: 5000 });

let navigate: NavigateFunction;

function Probe() {
  const location = useLocation();
  navigate = useNavigate();
  return <output data-testid="path">{location.pathname}</output>;
}

const path = () => screen.getByTestId('path').textContent;

// The home view's heading.
const HOME = /欢迎来到你的/;

function start(fake: FakeTransport, at: string) {
  installTransport(fake);
  return render(
    <MemoryRouter initialEntries={[at]} future={ROUTER_FUTURE}>
      <SessionGate />
      <Probe />
    </MemoryRouter>,
  );
}

const host = (boot: () => unknown) =>
  new FakeTransport({
    boot,
    serviceBaseUrl: () => 'http://127.0.0.1:3000',
    appVersion: () => '1.2.1',
    restoreInfo: () => ({ userId: 'u1', syncBase: { id: 'b1', libraryId: 'lib-1' }, snapshots: [], localPageCount: 0 }),
  });

const signedIn = (stage: string) => () => ({ stage, user: { id: 'u1', email: 'a@b.c' } });

beforeEach(() => {
  resetServiceBaseUrl();
  resetReadCache();
});
afterEach(() => vi.restoreAllMocks());

describe('SessionGate', () => {
  it('shows the check spinner, then sign-in at "/login" whatever path was opened', async () => {
    const gate = deferred<unknown>();
    const fake = host(() => gate.promise);
    start(fake, '/entry/some-slug');
    expect(screen.getByText('验证登录…')).toBeTruthy();
    await act(async () => gate.resolve({ stage: 'login', user: null }));
    expect(await screen.findByRole('heading', { name: '欢迎回来' })).toBeTruthy();
    expect(path()).toBe('/login');
  });

  it('sends a failed boot to sign-in', async () => {
    start(
      host(() => {
        throw { name: 'NetworkError', message: 'down' };
      }),
      '/',
    );
    vi.spyOn(console, 'error').mockImplementation(() => {});
    expect(await screen.findByRole('heading', { name: '欢迎回来' })).toBeTruthy();
    expect(path()).toBe('/login');
  });

  it('keeps a restoring account on "/restore" only', async () => {
    start(host(signedIn('restore')), '/settings');
    expect(await screen.findByRole('heading', { name: '从云端恢复' })).toBeTruthy();
    expect(path()).toBe('/restore');
    act(() => navigate('/'));
    expect(path()).toBe('/restore');
  });

  it.each([
    ['/login', '/', HOME],
    ['/register', '/', HOME],
    ['/no/such/path', '/', HOME],
    ['/recycle-bin', '/recycle-bin', '回收箱'],
    ['/entry/%E6%A1%A3', '/entry/%E6%A1%A3', null],
    ['/restore', '/restore', '从云端恢复'],
  ])('ready: %s leads to %s', async (from, to, heading) => {
    // The library commands are not part of this fake host.
    vi.spyOn(console, 'error').mockImplementation(() => {});
    start(host(signedIn('ready')), from);
    if (heading) expect(await screen.findByRole('heading', { name: heading })).toBeTruthy();
    else expect(await screen.findByRole('link', { name: 'Brimvale 首页' })).toBeTruthy();
    expect(path()).toBe(to);
  });

  it('reads the library once at start: the sidebar, home and the reminder share the reads', async () => {
    const fake = host(signedIn('ready'));
    fake.handlers.groupTree = () => ({ forest: [], ungrouped: [{ id: 'p1', slug: 'one', title: 'One', updatedAt: '2026-01-01T00:00:00Z' }] });
    fake.handlers.listGroups = () => [];
    fake.handlers.loadManifest = () => ({ pageCount: 1, trashCount: 0 });
    fake.handlers.getSettings = () => ({});
    vi.spyOn(console, 'error').mockImplementation(() => {});
    start(fake, '/');
    expect(await screen.findByRole('heading', { name: HOME })).toBeTruthy();
    expect(await screen.findAllByText('One')).not.toHaveLength(0);
    for (const name of ['groupTree', 'listGroups', 'loadManifest']) expect(fake.callsOf(name), name).toHaveLength(1);
  });

  it('returns to sign-in when the session expires', async () => {
    const log = vi.spyOn(console, 'log').mockImplementation(() => {});
    let stage = 'ready';
    const fake = host(() => ({ stage, user: stage === 'ready' ? { id: 'u1' } : null }));
    start(fake, '/settings');
    expect(await screen.findByRole('heading', { name: '设置' })).toBeTruthy();
    stage = 'login';
    act(() => fake.emit('session-expired', { reason: 'refresh_failed' }));
    expect(await screen.findByRole('heading', { name: '欢迎回来' })).toBeTruthy();
    expect(path()).toBe('/login');
    expect(log).toHaveBeenCalledWith('[auth] session expired, reason =', 'refresh_failed');
  });

  it('ignores the answer of a boot run overtaken by a newer one', async () => {
    const runs = [deferred<unknown>(), deferred<unknown>()];
    let n = 0;
    const fake = host(() => runs[n++].promise);
    start(fake, '/');
    act(() => navigate('/register'));
    expect(fake.callsOf('boot')).toHaveLength(2);
    await act(async () => runs[1].resolve({ stage: 'login', user: null }));
    expect(await screen.findByRole('heading', { name: '创建账号' })).toBeTruthy();
    await act(async () => runs[0].resolve({ stage: 'ready', user: { id: 'u1' } }));
    expect(screen.queryByRole('heading', { name: HOME })).toBeNull();
    expect(path()).toBe('/register');
  });

  it('shows the library spinner when the engine reports the storage step', async () => {
    const run = deferred<unknown>();
    const fake = host(() => run.promise);
    start(fake, '/');
    act(() => fake.emit('boot-stage', { stage: 'storage' }));
    expect(screen.getByText('初始化本地库…')).toBeTruthy();
    vi.spyOn(console, 'error').mockImplementation(() => {});
    await act(async () => run.resolve({ stage: 'ready', user: { id: 'u1' } }));
    expect(await screen.findByRole('heading', { name: HOME })).toBeTruthy();
  });
});
