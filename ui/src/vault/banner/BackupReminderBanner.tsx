import { useCallback, useEffect, useRef, useState } from 'react';
import { useNavigate } from 'react-router-dom';
import { getSettings, updateBackupSettings } from '../../bridge';
import { loadManifest } from '../../bridge/library';
import { CloseIcon, ShieldIcon } from '../../views/shared/icons';
import { readFresh } from '../../views/shared/readCache';
import { bannerDue, dismissPatch, type BannerBackup, type BannerControl } from './bannerRules';
import './banner.css';

/** Invites users with enough entries to turn encrypted backup on; shown at the top of home. */
export function BackupReminderBanner({ onSetup }: { onSetup?: () => void }) {
  const navigate = useNavigate();
  const [backup, setBackup] = useState<BannerBackup | null>(null);
  const [pageCount, setPageCount] = useState<number | null>(null);
  const live = useRef(true);

  const evaluate = useCallback(async () => {
    try {
      // The sidebar reads the same manifest at the same moment: one read serves both.
      const [settings, manifest] = await Promise.all([getSettings(), readFresh('loadManifest', loadManifest)]);
      if (!live.current) return;
      setBackup((settings?.backup ?? {}) as BannerBackup);
      setPageCount(typeof manifest?.pageCount === 'number' ? manifest.pageCount : null);
    } catch (err) {
      console.error('[BackupReminderBanner] reading settings or manifest failed:', err);
    }
  }, []);

  useEffect(() => {
    live.current = true;
    void evaluate();
    return () => {
      live.current = false;
    };
  }, [evaluate]);

  if (!bannerDue(backup, pageCount)) return null;

  const act = async (control: BannerControl) => {
    const patch = dismissPatch(control, backup ?? {});
    // Hide at once; the stored flags decide again below.
    setBackup((b) => ({ ...b, ...patch }));
    try {
      await updateBackupSettings(patch);
    } catch (err) {
      console.error('[BackupReminderBanner] saving the dismissal failed:', err);
    }
    if (control === 'setup') {
      if (onSetup) onSetup();
      else navigate('/setup-recovery-key');
      return;
    }
    void evaluate();
  };

  return (
    <aside className="backup-banner" aria-label="云端备份提醒">
      <span className="backup-banner-icon" aria-hidden="true">
        <ShieldIcon size={20} />
      </span>
      <div className="backup-banner-body">
        <span className="backup-banner-tag">数据保护 · 推荐</span>
        <h2 className="backup-banner-title">为你的档案开启云端备份</h2>
        <p className="backup-banner-text">
          所有档案都只存放在你本地，我们不存任何数据。开启备份后，即便更换设备 或重装，凭恢复密码 + 12
          词短语也能找回全部内容。
        </p>
        <div className="backup-banner-actions">
          <button type="button" className="button button-primary button-small" onClick={() => void act('setup')}>
            现在设置
          </button>
          <button type="button" className="button button-small" onClick={() => void act('later')}>
            暂不
          </button>
          <button
            type="button"
            className="button button-ghost button-small"
            title="不再提醒(可在设置中重新开启)"
            onClick={() => void act('never')}
          >
            不再提醒
          </button>
        </div>
      </div>
      <button
        type="button"
        className="backup-banner-close"
        title="关闭(本次启动不再弹出)"
        aria-label="关闭(本次启动不再弹出)"
        onClick={() => void act('close')}
      >
        <CloseIcon size={16} />
      </button>
    </aside>
  );
}
