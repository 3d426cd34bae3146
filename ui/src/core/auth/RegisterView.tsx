import { useState, type FormEvent } from 'react';
import { Link } from 'react-router-dom';
import { isApiException, register } from '../../bridge';
import { reloadPage } from '../../main/reload';
import { SUPPORT_EMAIL } from '../config';
import { privacyUrl, termsUrl } from '../serviceUrl';
import { AuthLayout, ButtonSpinner, ErrorBox, useServiceBaseUrl } from './AuthLayout';
import { PasswordField } from './PasswordField';
import { PASSWORD_MIN_CLASSES, PASSWORD_MIN_LENGTH, registrationError } from './passwordPolicy';

export const RELOAD_AFTER_REGISTER_MS = 1200;
const NICKNAME_MAX = 32;

function CheckIcon() {
  return (
    <svg width="16" height="16" viewBox="0 0 24 24" fill="none" stroke="currentColor" strokeWidth="2.4"
      strokeLinecap="round" strokeLinejoin="round" aria-hidden="true">
      <path d="M5 12.5l4.5 4.5L19 7.5" />
    </svg>
  );
}

export function RegisterView() {
  const [email, setEmail] = useState('');
  const [nickname, setNickname] = useState('');
  const [password, setPassword] = useState('');
  const [confirmation, setConfirmation] = useState('');
  const [consent, setConsent] = useState(false);
  const [error, setError] = useState<string | null>(null);
  const [busy, setBusy] = useState(false);
  const [created, setCreated] = useState(false);
  const base = useServiceBaseUrl();

  const submit = async (event: FormEvent) => {
    event.preventDefault();
    if (busy || created) return;
    setError(null);
    const problem = registrationError({ email, password, confirmation, consent });
    if (problem) {
      setError(problem);
      return;
    }
    setBusy(true);
    const nick = nickname.trim();
    try {
      await register(email.trim(), password, nick === '' ? undefined : nick);
    } catch (err) {
      console.error('[Register] mutation failed:', err);
      setError(
        isApiException(err) ? err.detail : `注册失败：${err instanceof Error ? err.message : String(err)}`,
      );
      setBusy(false);
      return;
    }
    setBusy(false);
    setCreated(true);
    // Not cancelled on unmount: the new session must start from a fresh page.
    setTimeout(reloadPage, RELOAD_AFTER_REGISTER_MS);
  };

  return (
    <AuthLayout
      headline={['新建一个档案柜，', '把世界读进来。']}
      text="所有档案都存放在本地。设置恢复密码 + 12 词短语后，即使重装或换设备也能找回数据。"
    >
      <header className="auth-header">
        <h1>创建账号</h1>
        <p>注册一个 Brimvale 账号，30 秒开始使用</p>
      </header>
      <form className="auth-form" onSubmit={submit}>
        <div className="field">
          <label htmlFor="register-email">邮箱</label>
          <input
            id="register-email"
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
          <label htmlFor="register-nickname">
            昵称 <span className="field-note">(可选)</span>
          </label>
          <input
            id="register-nickname"
            className="input"
            type="text"
            value={nickname}
            onChange={(e) => setNickname(e.target.value)}
            autoComplete="nickname"
            placeholder="怎么称呼你？"
            maxLength={NICKNAME_MAX}
          />
        </div>
        <div className="field">
          <label htmlFor="register-password">密码</label>
          <PasswordField
            id="register-password"
            value={password}
            onChange={setPassword}
            autoComplete="new-password"
            placeholder={`至少 ${PASSWORD_MIN_LENGTH} 位`}
            describedBy="register-password-hint"
          />
          <p className="field-hint" id="register-password-hint">
            {`至少 ${PASSWORD_MIN_LENGTH} 位，且需包含大写字母、小写字母、数字、特殊字符中的至少 ${PASSWORD_MIN_CLASSES} 类`}
          </p>
        </div>
        <div className="field">
          <label htmlFor="register-confirmation">确认密码</label>
          <PasswordField
            id="register-confirmation"
            value={confirmation}
            onChange={setConfirmation}
            autoComplete="new-password"
            placeholder="再输入一次"
          />
        </div>
        <label className="consent">
          <input type="checkbox" checked={consent} onChange={(e) => setConsent(e.target.checked)} />
          <span>
            我已阅读并同意
            <a href={base !== null ? termsUrl(base) : undefined} target="_blank" rel="noopener noreferrer">
              《服务条款》
            </a>
            与
            <a href={base !== null ? privacyUrl(base) : undefined} target="_blank" rel="noopener noreferrer">
              《隐私政策》
            </a>
          </span>
        </label>
        <ErrorBox error={error} />
        <button
          type="submit"
          className={`button button-primary button-block${created ? ' button-done' : ''}`}
          disabled={!consent || created || busy}
          aria-busy={busy}
        >
          {busy && <ButtonSpinner />}
          {created ? (
            <>
              <CheckIcon />
              已创建
            </>
          ) : (
            '创建账号'
          )}
        </button>
      </form>
      <p className="auth-switch">
        已有账号？<Link to="/login">直接登录</Link>
      </p>
      <footer className="auth-footer">
        <a href={`mailto:${SUPPORT_EMAIL}`}>{`联系邮箱 ${SUPPORT_EMAIL}`}</a>
      </footer>
    </AuthLayout>
  );
}
