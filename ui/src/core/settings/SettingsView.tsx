import '../../ai/settings/LlmSettingsCard';
import '../../vault/backup/BackupSettingsCard';
import { useNavigate } from 'react-router-dom';
import { useCurrentUser } from '../../main/currentUser';
import { BackIcon } from '../../views/shared/icons';
import { APP_VERSION, SUPPORT_EMAIL } from '../config';
import { AccountCard } from './AccountCard';
import { AccountInfoCard } from './AccountInfoCard';
import { LocalBackupExportCard, LocalBackupImportCard } from './LocalBackupCards';
import { SettingsCard } from './SettingsCard';
import { SettingsSlot } from './SettingsSlots';
import { StorageLocationCard } from './StorageLocationCard';
import './settings.css';

export function SettingsView() {
  const user = useCurrentUser();
  const navigate = useNavigate();
  return (
    <div className="settings-view">
      <div className="settings-column">
        <header className="settings-header">
          <button type="button" className="button button-ghost settings-back" onClick={() => navigate(-1)}>
            <BackIcon /> 返回
          </button>
          <h1>设置</h1>
          <p className="settings-subtitle">桌面端偏好、LLM、加密备份</p>
        </header>
        {user && <AccountInfoCard user={user} />}
        <StorageLocationCard />
        <SettingsSlot name="llm" />
        <SettingsSlot name="cloud-backup" />
        <LocalBackupExportCard />
        <LocalBackupImportCard />
        <SettingsCard title="外观" slot="appearance">
          <p className="settings-text">主题切换(开发中)</p>
          <div className="settings-segmented" role="radiogroup" aria-label="主题">
            <button type="button" role="radio" aria-checked="true" className="is-selected">
              浅色
            </button>
            <button type="button" role="radio" aria-checked="false" disabled>
              深色
            </button>
            <button type="button" role="radio" aria-checked="false" disabled>
              跟随系统
            </button>
          </div>
        </SettingsCard>
        <AccountCard />
        <SettingsCard title="帮助与反馈" slot="help">
          <p className="settings-text">使用过程中遇到任何问题，或有功能建议，欢迎发邮件告诉我们，我们会尽快回复。</p>
          <a className="settings-link" href={`mailto:${SUPPORT_EMAIL}`}>
            {SUPPORT_EMAIL}
          </a>
        </SettingsCard>
        <footer className="settings-footer">Brimvale Desktop v{APP_VERSION} · local-first</footer>
      </div>
    </div>
  );
}
