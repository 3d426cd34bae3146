import { useEffect, useRef, useState } from 'react';
import { useNavigate } from 'react-router-dom';
import { getSettings } from '../../bridge';
import { FullScreenSpinner } from '../../main/Spinner';
import { askConfirm, ConfirmHost } from '../../views/shared/confirm';
import { generateRecoveryPhrase, listCloudSnapshots, setupRecoveryCredentials } from '../vaultBridge';
import { checkPasswordStep, passwordStrength, snapshotCountText, STRENGTH_LABEL, wordPosition } from './setupFlow';
import '../../views/shared/shared.css';
import '../vault.css';

type Step = 'password' | 'phrase' | 'done';
const STEP_NUMBER: Record<Step, number> = { password: 1, phrase: 2, done: 3 };

function errorText(err: unknown, fallback: string): string {
  const message = err instanceof Error ? err.message : typeof err === 'string' ? err : '';
  return message || fallback;
}

/** Turns encrypted backup on: recovery password, then the 12 words, then done. */
export function SetupRecoveryKey() {
  const navigate = useNavigate();
  const [step, setStep] = useState<Step>('password');
  const [password, setPassword] = useState('');
  const [confirmation, setConfirmation] = useState('');
  const [words, setWords] = useState<string[]>([]);
  const [ticks, setTicks] = useState<[boolean, boolean]>([false, false]);
  const [error, setError] = useState<string | null>(null);
  const [busy, setBusy] = useState(false);
  const [alreadySetUp, setAlreadySetUp] = useState<boolean | null>(null);
  const [riskAccepted, setRiskAccepted] = useState(false);
  const [snapshotCount, setSnapshotCount] = useState<number | null>(null);
  // After a failed confirmation the phrase is gone; only a fresh start can derive again.
  const [spent, setSpent] = useState(false);
  const live = useRef(true);

  useEffect(() => {
    live.current = true;
    getSettings().then(
      (settings) => {
        if (!live.current) return;
        const backup = (settings?.backup ?? {}) as { enabled?: unknown; salt?: unknown };
        const setUp = backup.enabled === true && typeof backup.salt === 'string' && backup.salt !== '';
        setAlreadySetUp(setUp);
        if (setUp)
          listCloudSnapshots().then(
            (list) => live.current && setSnapshotCount(Array.isArray(list) ? list.length : null),
            () => live.current && setSnapshotCount(null),
          );
      },
      (err) => {
        console.error('[SetupRecoveryKey] reading settings failed:', err);
        if (live.current) setAlreadySetUp(false);
      },
    );
    return () => {
      live.current = false;
    };
  }, []);

  const leave = () => navigate(-1);

  const next = async () => {
    setError(null);
    const check = checkPasswordStep(password, confirmation);
    if ('error' in check) {
      setError(check.error);
      return;
    }
    if (check.confirmWeak && !(await askConfirm({ message: '密码弱于 8 字符，继续？忘了无法找回。', danger: true })))
      return;
    try {
      const phrase = await generateRecoveryPhrase();
      if (!live.current) return;
      setWords(phrase);
      setTicks([false, false]);
      setSpent(false);
      setStep('phrase');
    } catch (err) {
      if (live.current) setError(errorText(err, '生成短语失败，请重试'));
    }
  };

  const restart = () => {
    setError(null);
    setSpent(false);
    setStep('password');
  };

  const confirmPhrase = async () => {
    if (!ticks[0] || !ticks[1]) {
      setError('请勾选两个确认选项');
      return;
    }
    setBusy(true);
    setError(null);
    const secret = { password, words };
    setPassword('');
    setConfirmation('');
    setWords([]);
    setSpent(true);
    try {
      const result = await setupRecoveryCredentials(secret.password, secret.words);
      if (result.initialSyncError)
        console.warn('[SetupRecoveryKey] initial sync failed (scheduler will retry):', result.initialSyncError);
      if (!result.saltRegistered) console.warn('[SetupRecoveryKey] salt registration failed (scheduler will retry)');
      if (live.current) setStep('done');
    } catch (err) {
      console.error('[SetupRecoveryKey] handlePhraseConfirm failed:', err);
      if (live.current) setError(errorText(err, '派生失败(未知错误)'));
    } finally {
      secret.password = '';
      secret.words = [];
      if (live.current) setBusy(false);
    }
  };

  if (alreadySetUp === null) return <FullScreenSpinner text="读取备份设置…" />;

  const showWarning = step === 'password' && alreadySetUp && !riskAccepted;
  const strength = passwordStrength(password);

  let body;
  if (showWarning) {
    body = (
      <>
        <h1 className="vault-title">重新设置恢复凭据？</h1>
        <p className="vault-subtitle">你已经开启过加密备份。</p>
        <div className="vault-box vault-box-danger">
          <p>
            · 重新设置会生成<strong>全新的主密钥和 salt</strong>,云端已有的{snapshotCountText(snapshotCount)}将
            <strong>永久无法用新凭据解锁</strong>。
          </p>
          <p>· 如果你只是想换设备恢复，请用「从云端恢复」入口，不要重新设置。</p>
          <p>· 确认继续前，请确保旧密码 / 12 词短语不再需要。</p>
        </div>
        <div className="vault-actions">
          <button type="button" className="button" onClick={leave}>
            返回
          </button>
          <button type="button" className="button button-danger" onClick={() => setRiskAccepted(true)}>
            我已知晓风险，继续重置
          </button>
        </div>
      </>
    );
  } else if (step === 'password') {
    body = (
      <form
        className="vault-form"
        onSubmit={(e) => {
          e.preventDefault();
          void next();
        }}
      >
        <h1 className="vault-title">设置恢复密码</h1>
        <p className="vault-subtitle">这个密码用于加密你的知识库备份到云端。</p>
        <div className="vault-box vault-box-info">
          <p>
            <strong>为什么推荐设置</strong>
            :平台不保存你的任何档案数据，所有内容只在你本地。开启备份后，即便更换设备或重装，凭这个密码 + 12
            词短语也能找回全部内容。
          </p>
          <p>· 卸载应用后，云端备份只能用这个密码或下一步的 12 词短语解锁。</p>
          <p>· 丢失后无法找回(我们也不知道)。</p>
        </div>
        <div className="field">
          <label htmlFor="setup-password">密码</label>
          <input
            id="setup-password"
            className="input"
            type="password"
            autoComplete="new-password"
            placeholder="建议 12+ 字符"
            autoFocus
            value={password}
            onChange={(e) => setPassword(e.target.value)}
          />
        </div>
        <div className="field">
          <label htmlFor="setup-confirmation">确认密码</label>
          <input
            id="setup-confirmation"
            className="input"
            type="password"
            autoComplete="new-password"
            placeholder="再输入一次"
            value={confirmation}
            onChange={(e) => setConfirmation(e.target.value)}
          />
        </div>
        {password && (
          <p className="vault-strength" data-strength={strength}>
            强度：<span>{STRENGTH_LABEL[strength]}</span>
          </p>
        )}
        {error && (
          <div className="error-box" role="alert">
            {error}
          </div>
        )}
        <div className="vault-actions">
          <button type="button" className="button" onClick={leave}>
            稍后设置
          </button>
          <button type="submit" className="button button-primary">
            下一步
          </button>
        </div>
      </form>
    );
  } else if (step === 'phrase') {
    body = (
      <>
        <h1 className="vault-title">你的 12 个恢复单词</h1>
        <p className="vault-subtitle">请抄写在纸上(或存进密码管理器)</p>
        {words.length > 0 && (
          <ol className="vault-words" aria-label="恢复短语">
            {words.map((word, i) => (
              <li key={i}>
                <span className="vault-word-index">{wordPosition(i)}</span>
                <span className="vault-word">{word}</span>
              </li>
            ))}
          </ol>
        )}
        <div className="vault-box vault-box-warn">
          <p>· 这些单词等价于你的密码，任一丢失可用另一个恢复。</p>
          <p>· 都丢了 = 数据永久无法恢复。</p>
        </div>
        {!spent && (
          <div className="vault-ticks">
            {(['我已抄写在纸上(或存进密码管理器)', '我已备份到第二个安全位置'] as const).map((label, i) => (
              <label key={label} className="vault-tick">
                <input
                  type="checkbox"
                  checked={ticks[i]}
                  disabled={busy}
                  onChange={(e) => setTicks((t) => (i === 0 ? [e.target.checked, t[1]] : [t[0], e.target.checked]))}
                />
                {label}
              </label>
            ))}
          </div>
        )}
        {error && (
          <div className="error-box" role="alert">
            {error}
          </div>
        )}
        <div className="vault-actions">
          <button type="button" className="button" onClick={leave} disabled={busy}>
            稍后设置
          </button>
          {spent && !busy ? (
            <button type="button" className="button button-primary" onClick={restart}>
              重新开始
            </button>
          ) : (
            <button
              type="button"
              className="button button-primary"
              disabled={busy || !ticks[0] || !ticks[1]}
              onClick={() => void confirmPhrase()}
            >
              {busy ? '正在生成密钥...' : '显示完毕'}
            </button>
          )}
        </div>
      </>
    );
  } else {
    body = (
      <>
        <h1 className="vault-title">加密备份已启用</h1>
        <p className="vault-subtitle">
          同设备下次启动会自动用 Keychain 解锁，无需输入密码。
          <br />
          新设备登录后需要恢复。
        </p>
        <div className="vault-box vault-box-info">
          <p>
            · <strong>重要</strong>:新设备登录后，用 <strong>密码或 12 词短语任一</strong>{' '}
            都能解锁云端备份(两者等价，丢失其一可用另一个恢复)。
          </p>
          <p>· 同设备下次启动会自动用 Keychain 解锁，无需输入凭据。</p>
        </div>
        <div className="vault-box">
          <p>· 同步频率：启动时 + 每 15 分钟自动同步</p>
          <p>· 数据加密：ChaCha20-Poly1305(密码 / 短语派生)</p>
          <p>· 服务器只存密文，看不到任何明文</p>
        </div>
        <div className="vault-actions">
          <button type="button" className="button button-primary" onClick={() => navigate('/')}>
            开始使用
          </button>
        </div>
      </>
    );
  }

  return (
    <div className="standalone vault-page">
      <div className="vault-card" data-step={showWarning ? 'warning' : step}>
        {!showWarning && <p className="vault-step">Step {STEP_NUMBER[step]} / 3</p>}
        {body}
      </div>
      <ConfirmHost />
    </div>
  );
}
