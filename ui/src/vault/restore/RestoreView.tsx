import { useEffect, useRef, useState } from 'react';
import { useNavigate } from 'react-router-dom';
import { onEvent } from '../../bridge';
import { formatDateTime } from '../../views/shared/time';
import { restoreFromCloud, restoreInfo, type RestoreInfo, type Snapshot } from '../vaultBridge';
import { checkCredential, newestFirst, shortLibraryId, sizeInMb, splitPhrase, type CredentialMode } from './restoreLogic';
import '../../views/shared/shared.css';
import '../vault.css';

export interface RestoreProps {
  /** Given only while the gate waits for the first restore. */
  onComplete?: () => void;
}

type Stage = 'opening' | 'pick-snapshot' | 'credential' | 'restoring' | 'done' | 'error';

const PROGRESS_TEXT: Record<string, string> = {
  fetching: '正在下载云端数据…',
  restoring: '正在解密并恢复…',
  syncing: '正在与云端同步…',
};

function messageOf(err: unknown, fallback: string): string {
  const message = err instanceof Error ? err.message : '';
  return message || fallback;
}

/** Brings the account's library onto this device from the service's sync data or a snapshot. */
export function RestoreView({ onComplete }: RestoreProps) {
  const navigate = useNavigate();
  const [stage, setStage] = useState<Stage>('opening');
  const [info, setInfo] = useState<RestoreInfo | null>(null);
  const [selected, setSelected] = useState<Snapshot | null>(null);
  const [mode, setMode] = useState<CredentialMode>('password');
  const [password, setPassword] = useState('');
  const [phraseText, setPhraseText] = useState('');
  const [error, setError] = useState<string | null>(null);
  const [busy, setBusy] = useState(false);
  const [progress, setProgress] = useState<string | null>(null);
  const live = useRef(true);

  useEffect(() => {
    live.current = true;
    restoreInfo().then(
      (answer) => {
        if (!live.current) return;
        const snapshots = newestFirst(answer.snapshots ?? []);
        setInfo({ ...answer, snapshots });
        setSelected(snapshots[0] ?? null);
        setStage('pick-snapshot');
      },
      (err) => {
        if (!live.current) return;
        setError(messageOf(err, '加载快照失败'));
        setStage('error');
      },
    );
    return () => {
      live.current = false;
    };
  }, []);

  // The gate's callback only switches the stage; the path must leave "/restore" too.
  const leave = () => {
    onComplete?.();
    navigate('/', { replace: true });
  };

  const syncBase = info?.syncBase ?? null;
  const snapshots = info?.snapshots ?? [];
  const localCount = info?.localPageCount ?? 0;

  const unlock = async () => {
    setError(null);
    const invalid = checkCredential(mode, password, phraseText);
    if (invalid) {
      setError(invalid);
      return;
    }
    setBusy(true);
    setProgress(null);
    const off = onEvent<{ stage?: string } | null>('restore-progress', (detail) => {
      const text = detail?.stage ? PROGRESS_TEXT[detail.stage] : undefined;
      if (!text || !live.current) return;
      setProgress(text);
      setStage('restoring');
    });
    try {
      const credential = mode === 'password' ? { password } : { phrase: splitPhrase(phraseText) };
      const result = await restoreFromCloud(credential, syncBase ? undefined : selected?.id);
      if (result.initialSyncError)
        console.warn('[Restore] initial sync failed (scheduler will retry):', result.initialSyncError);
      if (!live.current) return;
      setPassword('');
      setPhraseText('');
      setStage('done');
    } catch (err) {
      if (!live.current) return;
      const message = messageOf(err, '恢复失败，请重试');
      if (err instanceof Error && err.name === 'CredentialError') {
        setError(message);
        setStage('credential');
      } else {
        console.error(syncBase ? '[Restore] handleVerifySyncBase failed:' : '[Restore] handleVerify failed:', message);
        setPassword('');
        setPhraseText('');
        setError(message);
        setStage('error');
      }
    } finally {
      off();
      if (live.current) setBusy(false);
    }
  };

  let body;
  switch (stage) {
    case 'opening':
      body = (
        <div className="vault-centered" role="status">
          <span className="spinner" aria-hidden="true" />
          <p>正在读取云端备份…</p>
        </div>
      );
      break;
    case 'pick-snapshot':
      body = (
        <>
          <h1 className="vault-title">从云端恢复</h1>
          <p className="vault-subtitle">
            {syncBase ? '检测到云端同步数据，用密码或 12 词短语解锁。' : '选一个快照，用密码或 12 词短语解锁。'}
          </p>
          {syncBase ? (
            <div className="vault-option is-selected">
              <strong>云端同步数据(最新状态)</strong>
              <span>库编号 {shortLibraryId(syncBase.libraryId)} · 恢复后与各设备自动保持同步</span>
            </div>
          ) : snapshots.length === 0 ? (
            <p className="vault-empty">云端没有可用的快照。可能原因：从未开启过备份 / 已清空。</p>
          ) : (
            <ul className="vault-snapshots" role="listbox" aria-label="云端快照">
              {snapshots.map((s) => (
                <li key={s.id} role="option" aria-selected={selected?.id === s.id}>
                  <button
                    type="button"
                    className={`vault-option${selected?.id === s.id ? ' is-selected' : ''}`}
                    onClick={() => setSelected(s)}
                  >
                    <strong>{formatDateTime(s.createdAt)}</strong>
                    <span>
                      {sizeInMb(s.sizeBytes)} MB · 库编号 {shortLibraryId(s.libraryId)}
                    </span>
                  </button>
                </li>
              ))}
            </ul>
          )}
          {localCount > 0 && (
            <div className="vault-box vault-box-warn" role="note">
              {syncBase ? (
                <p>
                  ⚠ 本机已有 {localCount} 篇档案。恢复是<strong>合并</strong>
                  (相同档案取较新版本，冲突的旧版本会保留在 conflicts 目录),本机档案不会被丢弃。
                </p>
              ) : (
                <p>
                  ⚠ 本机已有 {localCount} 篇档案。恢复是<strong>合并</strong>
                  (相同档案取较新版本，被替换的本机版本保留在 conflicts 目录，快照里没有的本地档案保留),
                  不是替换成快照的原样。两个库的档案会混在一起。
                </p>
              )}
            </div>
          )}
          <div className="vault-actions">
            <button type="button" className="button" onClick={leave}>
              取消
            </button>
            <button
              type="button"
              className="button button-primary"
              disabled={!syncBase && !selected}
              onClick={() => {
                setError(null);
                setStage('credential');
              }}
            >
              下一步
            </button>
          </div>
        </>
      );
      break;
    case 'credential':
      body = (
        <form
          className="vault-form"
          onSubmit={(e) => {
            e.preventDefault();
            if (!busy) void unlock();
          }}
        >
          <h1 className="vault-title">输入凭据</h1>
          <p className="vault-subtitle">任一能解锁(等价)</p>
          <div className="vault-switch" role="radiogroup" aria-label="凭据类型">
            {(['password', 'phrase'] as const).map((m) => (
              <button
                key={m}
                type="button"
                role="radio"
                aria-checked={mode === m}
                className={mode === m ? 'is-selected' : undefined}
                disabled={busy}
                onClick={() => {
                  setMode(m);
                  setError(null);
                }}
              >
                {m === 'password' ? ' 恢复密码' : ' 12 词短语'}
              </button>
            ))}
          </div>
          {mode === 'password' ? (
            <input
              className="input"
              type="password"
              aria-label="恢复密码"
              placeholder="恢复密码"
              autoComplete="current-password"
              autoFocus
              value={password}
              disabled={busy}
              onChange={(e) => setPassword(e.target.value)}
            />
          ) : (
            <textarea
              className="input vault-phrase"
              rows={3}
              aria-label="12 词短语"
              placeholder="12 个英文单词，空格分隔"
              spellCheck={false}
              autoComplete="off"
              autoFocus
              value={phraseText}
              disabled={busy}
              onChange={(e) => setPhraseText(e.target.value)}
            />
          )}
          {error && (
            <div className="error-box" role="alert">
              {error}
            </div>
          )}
          <div className="vault-actions">
            <button
              type="button"
              className="button"
              disabled={busy}
              onClick={() => {
                setError(null);
                setStage('pick-snapshot');
              }}
            >
              返回
            </button>
            <button type="submit" className="button button-primary" disabled={busy}>
              {busy ? '正在验证...' : '解锁并恢复'}
            </button>
          </div>
        </form>
      );
      break;
    case 'restoring':
      body = (
        <div className="vault-centered" role="status">
          <span className="spinner" aria-hidden="true" />
          <p>{progress ?? '正在解密并恢复…'}</p>
        </div>
      );
      break;
    case 'done':
      body = (
        <>
          <h1 className="vault-title">恢复完成</h1>
          <p className="vault-subtitle">知识库已经恢复到本地设备。后续备份会用这个凭据继续。</p>
          <div className="vault-actions">
            <button type="button" className="button button-primary" onClick={leave}>
              开始使用
            </button>
          </div>
        </>
      );
      break;
    case 'error':
      body = (
        <>
          <h1 className="vault-title">无法恢复</h1>
          <div className="error-box" role="alert">
            {error}
          </div>
          <div className="vault-actions">
            <button type="button" className="button button-primary" onClick={leave}>
              返回首页
            </button>
          </div>
        </>
      );
      break;
  }

  return (
    <div className="standalone vault-page">
      <div className="vault-card" data-stage={stage}>
        {stage !== 'done' && stage !== 'restoring' && (
          <div className="vault-card-header">
            <button type="button" className="button button-ghost vault-skip" onClick={leave} disabled={busy}>
              跳过，稍后恢复
            </button>
          </div>
        )}
        {body}
      </div>
    </div>
  );
}
