import { fireEvent, render, screen, waitFor } from '@testing-library/react';
import { MemoryRouter, Route, Routes } from 'react-router-dom';
import { describe, expect, it } from 'vitest';
import { installTransport } from '../../bridge';
import { ROUTER_FUTURE } from '../../main/routerFuture';
import { deferred, FakeTransport } from '../../test/fakeTransport';
import { SetupRecoveryKey } from './SetupRecoveryKey';

const WORDS = ['apple', 'brick', 'cloud', 'delta', 'eagle', 'flame', 'grape', 'harbor', 'island', 'jungle', 'kettle', 'lemon'];

function start(handlers: ConstructorParameters<typeof FakeTransport>[0] = {}, backup: Record<string, unknown> = {}) {
  let phraseCount = 0;
  const fake = new FakeTransport({
    getSettings: () => ({ backup: { enabled: false, salt: null, ...backup } }),
    generateRecoveryPhrase: () => {
      const suffix = phraseCount++ ? String(phraseCount - 1) : '';
      return WORDS.map((w) => w + suffix);
    },
    setupRecoveryCredentials: () => ({ enabled: true, adoptedLibraryId: null, initialSync: null, initialSyncError: null, saltRegistered: true }),
    listCloudSnapshots: () => [],
    ...handlers,
  });
  installTransport(fake);
  render(
    <MemoryRouter initialEntries={['/', '/setup-recovery-key']} initialIndex={1} future={ROUTER_FUTURE}>
      <Routes>
        <Route path="/setup-recovery-key" element={<SetupRecoveryKey />} />
        <Route path="/" element={<p>home</p>} />
      </Routes>
    </MemoryRouter>,
  );
  return fake;
}

async function passStepOne(password = 'correct horse battery') {
  fireEvent.change(await screen.findByLabelText('密码'), { target: { value: password } });
  fireEvent.change(screen.getByLabelText('确认密码'), { target: { value: password } });
  fireEvent.click(screen.getByRole('button', { name: '下一步' }));
  await screen.findByText('你的 12 个恢复单词');
}

function tickBoth() {
  for (const box of screen.getAllByRole('checkbox')) fireEvent.click(box);
}

describe('SetupRecoveryKey', () => {
  it('runs the three steps, sending the typed password and the shown words once', async () => {
    const fake = start();
    await passStepOne();
    expect(screen.getByText('Step 2 / 3')).toBeTruthy();
    expect(screen.getByText('01').nextSibling?.textContent).toBe('apple');
    expect(screen.getByText('12').nextSibling?.textContent).toBe('lemon');
    const done = screen.getByRole('button', { name: '显示完毕' }) as HTMLButtonElement;
    expect(done.disabled).toBe(true);
    tickBoth();
    expect(done.disabled).toBe(false);
    fireEvent.click(done);
    await screen.findByText('加密备份已启用');
    expect(fake.callsOf('setupRecoveryCredentials')).toEqual([
      { name: 'setupRecoveryCredentials', args: { password: 'correct horse battery', words: WORDS } },
    ]);
    // The words are gone from the page once the phrase step is over.
    expect(screen.queryByText('apple')).toBeNull();
    fireEvent.click(screen.getByRole('button', { name: '开始使用' }));
    await screen.findByText('home');
  });

  it('asks before taking a weak password and stays when declined', async () => {
    const fake = start();
    fireEvent.change(await screen.findByLabelText('密码'), { target: { value: 'short12' } });
    expect(screen.getByText('弱')).toBeTruthy();
    fireEvent.change(screen.getByLabelText('确认密码'), { target: { value: 'short12' } });
    fireEvent.click(screen.getByRole('button', { name: '下一步' }));
    await screen.findByText('密码弱于 8 字符，继续？忘了无法找回。');
    fireEvent.click(screen.getByRole('button', { name: '取消' }));
    await waitFor(() => expect(screen.queryByText('密码弱于 8 字符，继续？忘了无法找回。')).toBeNull());
    expect(screen.getByText('设置恢复密码')).toBeTruthy();
    expect(fake.callsOf('generateRecoveryPhrase')).toHaveLength(0);
  });

  it('shows busy while deriving, then a failure on step 2 without deriving again from cleared values', async () => {
    const pending = deferred<unknown>();
    const fake = start({ setupRecoveryCredentials: () => pending.promise });
    await passStepOne();
    tickBoth();
    fireEvent.click(screen.getByRole('button', { name: '显示完毕' }));
    const busy = (await screen.findByRole('button', { name: '正在生成密钥...' })) as HTMLButtonElement;
    expect(busy.disabled).toBe(true);
    expect(screen.queryByText('apple')).toBeNull();
    pending.reject({ name: 'SetupError', message: '该账号已在其他设备设置过恢复凭据(salt 冲突)。请改用「从云端恢复」。' });
    await screen.findByText('该账号已在其他设备设置过恢复凭据(salt 冲突)。请改用「从云端恢复」。');
    expect(screen.getByText('Step 2 / 3')).toBeTruthy();
    expect(screen.queryByRole('button', { name: '显示完毕' })).toBeNull();
    // Starting over makes a fresh phrase.
    fireEvent.click(screen.getByRole('button', { name: '重新开始' }));
    await passStepOne();
    expect(screen.getByText('01').nextSibling?.textContent).toBe('apple1');
    expect(fake.callsOf('setupRecoveryCredentials')).toHaveLength(1);
  });

  it('shows a failure without a message as the derivation fallback', async () => {
    start({ setupRecoveryCredentials: () => Promise.reject({ name: 'Error', message: '' }) });
    await passStepOne();
    tickBoth();
    fireEvent.click(screen.getByRole('button', { name: '显示完毕' }));
    await screen.findByText('派生失败(未知错误)');
  });

  it.each([
    [() => [{ id: 'a' }, { id: 'b' }], '云端已有的 2 个快照将'],
    [() => Promise.reject({ name: 'NetworkError', message: 'offline' }), '云端已有的快照将'],
  ])('warns before a second set-up (%#)', async (list, wording) => {
    start({ listCloudSnapshots: list }, { enabled: true, salt: 'c2FsdA==' });
    await screen.findByText('重新设置恢复凭据？');
    await waitFor(() => expect(document.querySelector('.vault-box-danger')?.textContent).toContain(wording));
    fireEvent.click(screen.getByRole('button', { name: '我已知晓风险，继续重置' }));
    expect(screen.getByText('设置恢复密码')).toBeTruthy();
  });
});
