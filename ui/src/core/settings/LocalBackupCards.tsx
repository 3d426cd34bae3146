import { useEffect, useState } from 'react';
import { onEvent, openDialog, saveDialog } from '../../bridge';
import { askConfirm } from '../../views/shared/confirm';
import { formatDateTime } from '../../views/shared/time';
import { ResultLine, SettingsCard } from './SettingsCard';
import { exportLocalBackup, importLocalBackup, previewLocalBackup } from './settingsBridge';
import {
  backupFileName,
  exportedText,
  exportPasswordError,
  failureText,
  importedText,
  importPasswordError,
  importQuestion,
} from './settingsLogic';

const STAGES: Record<string, string> = {
  packing: '正在打包…',
  encrypting: '正在加密…',
  decrypting: '正在解密…',
  writing: '正在写入…',
};

/** The stage text of the backup work in progress, while busy. */
function useBackupStage(busy: boolean): string | null {
  const [stage, setStage] = useState<string | null>(null);
  useEffect(() => {
    if (!busy) {
      setStage(null);
      return undefined;
    }
    return onEvent<{ stage: string }>('backup-progress', (d) => setStage(STAGES[d.stage] ?? null));
  }, [busy]);
  return stage;
}

export function LocalBackupExportCard() {
  const [password, setPassword] = useState('');
  const [confirmation, setConfirmation] = useState('');
  const [busy, setBusy] = useState(false);
  const [result, setResult] = useState<string | null>(null);
  const [error, setError] = useState<string | null>(null);
  const stage = useBackupStage(busy);

  const run = async () => {
    setResult(null);
    setError(null);
    const refused = exportPasswordError(password, confirmation);
    if (refused) {
      setError(refused);
      return;
    }
    setBusy(true);
    try {
      const path = await saveDialog({
        title: '导出本地备份',
        defaultPath: backupFileName(new Date()),
        filters: [{ name: 'Brimvale 备份', extensions: ['zip'] }],
      });
      if (!path) return;
      setResult(exportedText(await exportLocalBackup(path, password)));
    } catch (e) {
      setError(failureText(e, '导出失败'));
    } finally {
      setBusy(false);
    }
  };

  return (
    <SettingsCard title="导出本地备份" slot="local-backup-export">
      <p className="settings-text">
        把全部档案和分组打包成一个<strong>加密</strong>的 <code>.zip</code> 文件存到你选的位置,
        可以拷到手机或其它电脑导入。完全在本机完成。
      </p>
      <p className="settings-note">
        加密用的是下面的「本地备份密码」——它只保护本地导出的文件,跟云端备份的恢复密码是两回事,互不影响。
        导出与导入必须用同一个密码,丢失后无法解开已导出的文件。
      </p>
      <div className="settings-fields">
        <input
          type="password"
          className="input"
          placeholder="本地备份密码(至少 8 个字符)"
          aria-label="本地备份密码"
          value={password}
          onChange={(e) => setPassword(e.target.value)}
        />
        <input
          type="password"
          className="input"
          placeholder="再输入一次,确认本地备份密码"
          aria-label="确认本地备份密码"
          value={confirmation}
          onChange={(e) => setConfirmation(e.target.value)}
        />
      </div>
      <div className="settings-actions">
        <button type="button" className="button button-primary" disabled={busy} aria-busy={busy} onClick={run}>
          {busy ? (stage ?? '导出中…') : '导出为加密 .zip'}
        </button>
      </div>
      <ResultLine text={result} error={error} />
    </SettingsCard>
  );
}

export function LocalBackupImportCard() {
  const [password, setPassword] = useState('');
  const [busy, setBusy] = useState(false);
  const [result, setResult] = useState<string | null>(null);
  const [error, setError] = useState<string | null>(null);
  const stage = useBackupStage(busy);

  const run = async () => {
    setResult(null);
    setError(null);
    const refused = importPasswordError(password);
    if (refused) {
      setError(refused);
      return;
    }
    setBusy(true);
    try {
      const picked = await openDialog({
        title: '选择 Brimvale 备份 zip',
        filters: [{ name: 'Brimvale backup', extensions: ['zip'] }],
      });
      const path = Array.isArray(picked) ? picked[0] : picked;
      if (!path) return;
      // Shows what the file holds and asks before anything is replaced.
      const preview = await previewLocalBackup(path, password);
      const yes = await askConfirm({
        title: '导入本地备份',
        message: importQuestion(preview, formatDateTime),
        confirmLabel: '导入',
      });
      if (!yes) return;
      setResult(importedText(await importLocalBackup(path, password)));
    } catch (e) {
      setError(failureText(e, '导入失败'));
    } finally {
      setBusy(false);
    }
  };

  return (
    <SettingsCard title="导入本地备份" slot="local-backup-import">
      <p className="settings-text">
        选一个 Brimvale 的加密 <code>.zip</code> 备份文件(桌面端或手机端导出的都可以),
        输入导出时用的本地备份密码,把里面的档案和分组恢复到这台电脑。完全在本机完成,不会上传到任何地方。
      </p>
      <p className="settings-note">
        已经存在的档案或分组会被备份里的版本替换;备份里没有的档案保持不变;回收箱中的档案和图片会一并还原。
      </p>
      <div className="settings-fields">
        <input
          type="password"
          className="input"
          placeholder="本地备份密码(导出时设的那个)"
          aria-label="导入用的本地备份密码"
          value={password}
          onChange={(e) => setPassword(e.target.value)}
        />
      </div>
      <div className="settings-actions">
        <button type="button" className="button" disabled={busy} aria-busy={busy} onClick={run}>
          {busy ? (stage ?? '导入中…') : '从 .zip 导入备份'}
        </button>
      </div>
      <ResultLine text={result} error={error} />
    </SettingsCard>
  );
}
