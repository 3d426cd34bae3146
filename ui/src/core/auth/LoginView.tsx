import { useLayoutEffect, useState, type FormEvent } from 'react';
import { Link } from 'react-router-dom';
import { isApiException, isNetworkError, signIn } from '../../bridge';
import { markFirstPaint } from '../../main/firstPaint';
import { reloadPage } from '../../main/reload';
import { SUPPORT_EMAIL } from '../config';
import { privacyUrl, termsUrl } from '../serviceUrl';
import { AuthLayout, ButtonSpinner, ErrorBox, useServiceBaseUrl } from './AuthLayout';
import { PasswordField } from './PasswordField';

export const NETWORK_MESSAGE =
  '网络连接失败 — 桌面端开发模式请检查前端服务(1420)和本地后端(3000)是否在运行';

export function signInErrorText(err: unknown): string {
  if (isApiException(err)) return err.detail;
  if (isNetworkError(err)) return NETWORK_MESSAGE;
  return `登录失败： ${err instanceof Error ? err.message : String(err)}`;
}

export function LoginView() {
  const [email, setEmail] = useState('');
  const [password, setPassword] = useState('');
  const [error, setError] = useState<string | null>(null);
  const [busy, setBusy] = useState(false);
  const base = useServiceBaseUrl();
  useLayoutEffect(() => markFirstPaint('sign-in'), []);

  const submit = async (event: FormEvent) => {
    event.preventDefault();
    if (busy) return;
    setError(null);
    const trimmed = email.trim();
    if (trimmed === '' || password === '') {
      setError('请填写邮箱和密码');
      return;
    }
    setBusy(true);
    try {
      await signIn(trimmed, password);
    } catch (err) {
      setError(signInErrorText(err));
      setBusy(false);
      return;
    }
    reloadPage();
  };

  return (
    <AuthLayout
      headline={['把碎片化的知识，', '装进档案柜。']}
      text="Brimvale 把每一篇文章、每一次搜索、每一条灵感，都变成可被检索的档案。 桌面端让它们永远在你手边。"
    >
      <header className="auth-header">
        <h1>欢迎回来</h1>
        <p>登录到你的 Brimvale 档案库</p>
      </header>
      <form className="auth-form" onSubmit={submit}>
        <div className="field">
          <label htmlFor="login-email">邮箱</label>
          <input
            id="login-email"
            className="input"
            type="email"
            value={email}
            onChange={(e) => setEmail(e.target.value)}
            autoComplete="email"
            placeholder="you@example.com"
            autoFocus
          />
        </div>
        <div className="field">
          <label htmlFor="login-password">密码</label>
          <PasswordField
            id="login-password"
            value={password}
            onChange={setPassword}
            autoComplete="current-password"
            placeholder="••••••••"
          />
        </div>
        <ErrorBox error={error} />
        <button type="submit" className="button button-primary button-block" disabled={busy} aria-busy={busy}>
          {busy && <ButtonSpinner />}
          登录
        </button>
      </form>
      <p className="auth-switch">
        还没有账号？<Link to="/register">立即注册</Link>
      </p>
      <footer className="auth-footer">
        {base !== null && (
          <span className="auth-legal">
            <a href={termsUrl(base)} target="_blank" rel="noopener noreferrer">
              服务条款
            </a>
            {' · '}
            <a href={privacyUrl(base)} target="_blank" rel="noopener noreferrer">
              隐私政策
            </a>
          </span>
        )}
        <a href={`mailto:${SUPPORT_EMAIL}`}>{SUPPORT_EMAIL}</a>
      </footer>
    </AuthLayout>
  );
}
