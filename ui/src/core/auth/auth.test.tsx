import { act, fireEvent, render, screen } from '@testing-library/react';
import { MemoryRouter } from 'react-router-dom';
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { installTransport } from '../../bridge';
import { reloadPage } from '../../main/reload';
import { ROUTER_FUTURE } from '../../main/routerFuture';
import { FakeTransport } from '../../test/fakeTransport';
import { resetServiceBaseUrl } from '../serviceUrl';
import { LoginView, NETWORK_MESSAGE } from './LoginView';
import { RegisterView } from './RegisterView';

vi.mock('../../main/reload', () => ({ reloadPage: vi.fn() }));

function mount(view: JSX.Element, handlers: Record<string, (args: Record<string, unknown>) => unknown>) {
  const fake = new FakeTransport({
    serviceBaseUrl: () => 'http://127.0.0.1:3000',
    appVersion: () => '1.2.1',
    ...handlers,
  });
  installTransport(fake);
  render(<MemoryRouter future={ROUTER_FUTURE}>{view}</MemoryRouter>);
  return fake;
}

const type = (label: string, value: string) => fireEvent.change(screen.getByLabelText(label), { target: { value } });
const errorText = () => screen.queryByRole('alert')?.textContent ?? null;
// Lets the fake host answer and React settle.
const settle = () => act(async () => { for (let i = 0; i < 10; i++) await Promise.resolve(); });

beforeEach(() => {
  resetServiceBaseUrl();
  vi.mocked(reloadPage).mockClear();
});
afterEach(() => {
  vi.useRealTimers();
  vi.restoreAllMocks();
});

describe('sign-in', () => {
  const submit = async () => {
    fireEvent.click(screen.getByRole('button', { name: '登录' }));
    await settle();
  };

  it('sends nothing when the email is only spaces', async () => {
    const fake = mount(<LoginView />, { signIn: () => null });
    type('邮箱', '   ');
    type('密码', 'whatever');
    await submit();
    expect(errorText()).toBe('请填写邮箱和密码');
    expect(fake.callsOf('signIn')).toEqual([]);
  });

  it('signs in with the trimmed email and the password as typed, then reloads', async () => {
    const fake = mount(<LoginView />, { signIn: () => null });
    type('邮箱', '  ann@example.com ');
    type('密码', ' pass word ');
    await submit();
    expect(fake.callsOf('signIn')).toEqual([
      { name: 'signIn', args: { email: 'ann@example.com', password: ' pass word ' } },
    ]);
    expect(reloadPage).toHaveBeenCalledTimes(1);
    expect(errorText()).toBeNull();
  });

  it.each([
    ['a network failure', { name: 'NetworkError', message: 'Failed to fetch' }, NETWORK_MESSAGE],
    ['an ApiException', { name: 'ApiException', message: '[401] 未登录', status: 401, detail: '未登录' }, '未登录'],
    ['any other error', { name: 'Error', message: 'boom' }, '登录失败： boom'],
  ])('shows %s in the error box and stays', async (_case, wire, shown) => {
    mount(<LoginView />, {
      signIn: () => {
        throw wire;
      },
    });
    type('邮箱', 'ann@example.com');
    type('密码', 'secret');
    await submit();
    expect(errorText()).toBe(shown);
    expect(reloadPage).not.toHaveBeenCalled();
    expect((screen.getByLabelText('邮箱') as HTMLInputElement).value).toBe('ann@example.com');
    expect((screen.getByRole('button', { name: '登录' }) as HTMLButtonElement).disabled).toBe(false);
  });

  it('toggles showing the password with an unfocusable button', () => {
    mount(<LoginView />, {});
    const field = screen.getByLabelText('密码') as HTMLInputElement;
    expect(field.type).toBe('password');
    const toggle = screen.getByRole('button', { name: '显示密码' });
    expect(toggle.tabIndex).toBe(-1);
    fireEvent.click(toggle);
    expect(field.type).toBe('text');
    expect(screen.getByRole('button', { name: '隐藏密码' })).toBeTruthy();
  });

  it('links the legal pages of the service and the support address', async () => {
    mount(<LoginView />, {});
    await settle();
    expect(screen.getByRole('link', { name: '服务条款' }).getAttribute('href')).toBe('http://127.0.0.1:3000/terms');
    expect(screen.getByRole('link', { name: '隐私政策' }).getAttribute('href')).toBe('http://127.0.0.1:3000/privacy');
    expect(screen.getByRole('link', { name: 'support@brimvale.app' }).getAttribute('href')).toBe(
      'mailto:support@brimvale.app',
    );
  });
});

describe('registration', () => {
  function fill(f: { email?: string; nickname?: string; password: string; confirmation?: string }) {
    type('邮箱', f.email ?? 'ann@example.com');
    if (f.nickname !== undefined) type('昵称 (可选)', f.nickname);
    type('密码', f.password);
    type('确认密码', f.confirmation ?? f.password);
    fireEvent.click(screen.getByRole('checkbox'));
  }
  const submit = async () => {
    fireEvent.click(screen.getByRole('button', { name: '创建账号' }));
    await settle();
  };

  it.each([
    ['an 11-unit password even with four classes', 'Abcdefg1!xy', undefined, '密码至少 12 位'],
    ['twelve lower-case letters', 'abcdefghijkl', undefined, '密码需包含至少 3 类字符：大写字母、小写字母、数字、特殊字符'],
    ['a different confirmation', 'Abcdefgh1234', 'Abcdefgh1235', '两次输入的密码不一致'],
    ['an empty password', '', undefined, '请填写密码'],
  ])('refuses %s', async (_case, password, confirmation, message) => {
    const fake = mount(<RegisterView />, { register: () => null });
    fill({ password, confirmation });
    await submit();
    expect(errorText()).toBe(message);
    expect(fake.callsOf('register')).toEqual([]);
  });

  it('checks consent first, and keeps the button off until it is given', async () => {
    const fake = mount(<RegisterView />, { register: () => null });
    type('邮箱', '');
    type('密码', 'x');
    const button = screen.getByRole('button', { name: '创建账号' }) as HTMLButtonElement;
    expect(button.disabled).toBe(true);
    fireEvent.submit(button.closest('form')!);
    await settle();
    expect(errorText()).toBe('请先阅读并同意《服务条款》与《隐私政策》');
    fireEvent.click(screen.getByRole('checkbox'));
    expect(button.disabled).toBe(false);
    await submit();
    expect(errorText()).toBe('请填写邮箱');
    expect(fake.callsOf('register')).toEqual([]);
  });

  it.each([
    ['   ', { email: 'ann@example.com', password: 'abcdefghi12中' }],
    ['  Ann ', { email: 'ann@example.com', password: 'abcdefghi12中', nickname: 'Ann' }],
  ])('with nickname %j sends %j, then reloads 1200 ms after "已创建"', async (nickname, args) => {
    const fake = mount(<RegisterView />, { register: () => null });
    vi.useFakeTimers({ toFake: ['setTimeout', 'clearTimeout'] });
    fill({ email: ' ann@example.com ', nickname, password: 'abcdefghi12中' });
    await submit();
    expect(fake.callsOf('register')).toEqual([{ name: 'register', args }]);
    const done = screen.getByRole('button', { name: '已创建' }) as HTMLButtonElement;
    expect(done.disabled).toBe(true);
    act(() => vi.advanceTimersByTime(1199));
    expect(reloadPage).not.toHaveBeenCalled();
    act(() => vi.advanceTimersByTime(1));
    expect(reloadPage).toHaveBeenCalledTimes(1);
  });

  it.each([
    [{ name: 'ApiException', message: '[409] 邮箱已注册', status: 409, detail: '邮箱已注册' }, '邮箱已注册'],
    [{ name: 'NetworkError', message: 'connection refused' }, '注册失败：connection refused'],
  ])('shows a failed registration (%j) and logs it', async (wire, shown) => {
    const log = vi.spyOn(console, 'error').mockImplementation(() => {});
    mount(<RegisterView />, {
      register: () => {
        throw wire;
      },
    });
    fill({ password: 'Abcdefgh1234' });
    await submit();
    expect(errorText()).toBe(shown);
    expect(log).toHaveBeenCalledWith('[Register] mutation failed:', expect.any(Error));
    expect((screen.getByRole('button', { name: '创建账号' }) as HTMLButtonElement).disabled).toBe(false);
  });
});
