import { useCallback, useEffect, useRef, useState } from 'react';
import { useNavigate } from 'react-router-dom';
import { mountSettingsCard } from '../../core/settings/SettingsSlots';
import { ResultLine, SettingsCard } from '../../core/settings/SettingsCard';
import { askConfirm } from '../../views/shared/confirm';
import {
  backupStatus,
  disableBackup,
  enablePasswordRecovery,
  onSyncFinished,
  syncNow,
  type BackupStatus,
} from '../vaultBridge';
import { backupTiles } from './backupTiles';
import './backup.css';

export const BACKUP_REFRESH_MS = 30_000;

type Action = 'sync' | 'off' | 'password' | null;

function messageOf(err: unknown, fallback: string): string {
  const message = err instanceof Error ? err.message : '';
  return message || fallback;
}

/** The encrypted-backup section of the settings screen. */
export function BackupSettingsCard() {
  const navigate = useNavigate();
  const [status, setStatus] = useState<BackupStatus | null>(null);
  const [action, setAction] = useState<Action>(null);
  const [message, setMessage] = useState<string | null>(null);
  const [actionError, setActionError] = useState<string | null>(null);
  const [recoveryPassword, setRecoveryPassword] = useState('');
  const [panelMessage, setPanelMessage] = useState<string | null>(null);
  const live = useRef(true);

  const refresh = useCallback(async () => {
    try {
      const next = await backupStatus();
      if (live.current) setStatus(next);
    } catch (err) {
      console.error('[BackupSettings] reading the backup status failed:', err);
    }
  }, []);

  useEffect(() => {
    live.current = true;
    void refresh();
    const timer = setInterval(() => void refresh(), BACKUP_REFRESH_MS);
    const off = onSyncFinished(() => void refresh());
    return () => {
      live.current = false;
      clearInterval(timer);
      off();
    };
  }, [refresh]);

  const runSyncNow = async () => {
    setAction('sync');
    setMessage(null);
    setActionError(null);
    try {
      const result = await syncNow();
      if (!live.current) return;
      if (result.success) setMessage(result.message);
      else setActionError(result.message);
    } catch (err) {
      if (live.current) setActionError(messageOf(err, '同步失败，已加入重试队列'));
    }
    await refresh();
    if (live.current) setAction(null);
  };

  const switchOff = async () => {
    const yes = await askConfirm({
      title: '关闭备份',
      message: '关闭云端备份？本地数据丢失后将无法恢复。\n(已上传的快照不会被自动删除，可在 Brimvale 后台手动清理)',
      confirmLabel: '关闭备份',
      danger: true,
    });
    if (!yes) return;
    setAction('off');
    setMessage(null);
    setActionError(null);
    try {
      const result = await disableBackup();
      if (live.current) setMessage(result.message || '已关闭备份');
    } catch (err) {
      if (live.current) setActionError(messageOf(err, '关闭失败，请重试'));
    }
    await refresh();
    if (live.current) setAction(null);
  };

  const enableRecovery = async () => {
    setPanelMessage(null);
    if (!recoveryPassword) {
      setPanelMessage('请输入密码');
      return;
    }
    setAction('password');
    const typed = recoveryPassword;
    try {
      const result = await enablePasswordRecovery(typed);
      if (!live.current) return;
      setRecoveryPassword('');
      setMessage(result.message);
      setActionError(null);
    } catch (err) {
      if (live.current) setPanelMessage(messageOf(err, '启用失败，请重试'));
    }
    await refresh();
    if (live.current) setAction(null);
  };

  const enabled = status?.enabled === true;
  const hasKey = status?.hasMasterKey === true;
  const busy = action !== null;

  return (
    <SettingsCard title="加密备份" slot="cloud-backup" className="backup-card">
      <p className="settings-text">
        启动时 + 每 15 分钟自动同步：先拉取云端合并，再推送本地改动，多台电脑自动收敛。 全程加密，服务器只存密文、看不到内容。
      </p>
      <p className="settings-note">同步目前仅支持在桌面端之间进行，手机端将在后续版本支持。</p>
      <dl className="backup-tiles" aria-busy={status === null}>
        {backupTiles(
          status ?? { enabled: false, lastSyncLabel: null, pendingRetryCount: 0, conflictCopyCount: 0 },
        ).map((tile) => (
          <div key={tile.label} className="backup-tile" data-tone={tile.tone}>
            <dt>{tile.label}</dt>
            <dd>{status ? tile.value : '…'}</dd>
          </div>
        ))}
      </dl>
      {status && !enabled && (
        <div className="settings-actions">
          <button type="button" className="button button-primary" onClick={() => navigate('/setup-recovery-key')}>
            设置恢复凭据
          </button>
        </div>
      )}
      {status && enabled && (
        <>
          <div className="settings-actions backup-actions">
            <button
              type="button"
              className="button button-primary"
              disabled={!hasKey || busy}
              onClick={() => void runSyncNow()}
            >
              {action === 'sync' ? '正在同步…' : '立即同步'}
            </button>
            <button type="button" className="button" disabled={busy} onClick={() => navigate('/restore')}>
              从云端恢复
            </button>
            <button
              type="button"
              className="button button-danger-outline"
              disabled={busy}
              onClick={() => void switchOff()}
            >
              关闭备份
            </button>
            {!hasKey && <span className="backup-inline-note">本机未找到备份密钥，请重新设置凭据</span>}
          </div>
          {status.showPasswordRecovery && (
            <form
              className="backup-recovery-panel"
              onSubmit={(e) => {
                e.preventDefault();
                if (!busy && hasKey) void enableRecovery();
              }}
            >
              <p className="settings-note">
                当前凭据只支持 12 词短语恢复(旧版本设置)。输入恢复密码可启用密码恢复， 之后密码或短语任一都能解锁云端备份。
              </p>
              <div className="backup-recovery-row">
                <input
                  className="input"
                  type="password"
                  aria-label="恢复密码"
                  placeholder="恢复密码(与短语等价的另一个凭据)"
                  autoComplete="new-password"
                  value={recoveryPassword}
                  disabled={busy}
                  onChange={(e) => setRecoveryPassword(e.target.value)}
                />
                <button type="submit" className="button" disabled={!hasKey || busy}>
                  {action === 'password' ? '正在生成...' : '启用密码恢复'}
                </button>
              </div>
              {!hasKey && (
                <p className="backup-inline-note">
                  本机没有主密钥，无法启用：请先从云端恢复(用 12 词短语),或重新设置恢复凭据
                </p>
              )}
              {panelMessage && (
                <p className="settings-result settings-result-error" role="alert">
                  {panelMessage}
                </p>
              )}
            </form>
          )}
        </>
      )}
      <ResultLine text={message} error={actionError} />
    </SettingsCard>
  );
}

mountSettingsCard('cloud-backup', BackupSettingsCard);
