import { useEffect, useState } from 'react';
import { inHost, onEvent, openDialog } from '../../bridge';
import { askConfirm } from '../../views/shared/confirm';
import { SettingsCard, ResultLine } from './SettingsCard';
import { defaultLibraryPath, getLibraryPath, relocateLibrary, resetLibraryLocation } from './settingsBridge';
import { errorMessage, relocatedText, relocateQuestion, RESET_DONE, resetQuestion, samePath } from './settingsLogic';

const DEFAULT_FALLBACK = '/__brimvale_default__';

export function StorageLocationCard() {
  const [current, setCurrent] = useState<string | null>(null);
  const [fallback, setFallback] = useState<string>(DEFAULT_FALLBACK);
  const [busy, setBusy] = useState(false);
  const [progress, setProgress] = useState<string | null>(null);
  const [message, setMessage] = useState<string | null>(null);
  const [error, setError] = useState<string | null>(null);
  const devMode = !inHost();

  useEffect(() => {
    let live = true;
    getLibraryPath().then((p) => live && setCurrent(p), () => undefined);
    defaultLibraryPath().then(
      (p) => live && setFallback(p),
      () => live && setFallback(DEFAULT_FALLBACK),
    );
    return () => {
      live = false;
    };
  }, []);

  useEffect(
    () =>
      onEvent<{ done: number; total: number }>('relocation-progress', (d) => setProgress(`正在复制 ${d.done}/${d.total}`)),
    [],
  );

  const change = async () => {
    setMessage(null);
    setError(null);
    const picked = await openDialog({ directory: true, title: '选择档案存放位置' }).catch(() => null);
    if (typeof picked !== 'string' || picked === '') return;
    if (!(await askConfirm({ title: '更改存储位置', message: relocateQuestion(picked), confirmLabel: '迁移' }))) return;
    setBusy(true);
    setProgress(null);
    try {
      const result = await relocateLibrary(picked);
      setCurrent(result.newPath);
      setMessage(relocatedText(result.fileCount, result.newPath));
    } catch (e) {
      setError(errorMessage(e, '迁移失败'));
    } finally {
      setBusy(false);
      setProgress(null);
    }
  };

  const reset = async () => {
    setMessage(null);
    setError(null);
    if (!(await askConfirm({ title: '重置为默认', message: resetQuestion(fallback), confirmLabel: '重置' }))) return;
    try {
      const result = await resetLibraryLocation();
      setCurrent(result.path);
      setMessage(RESET_DONE);
    } catch (e) {
      setError(errorMessage(e, '重置失败'));
    }
  };

  return (
    <SettingsCard title="存储位置" slot="storage-location">
      <p className="settings-text">所有档案存在本地文件夹。默认在系统 AppData 目录，可改到任意位置(会迁移现有数据)。</p>
      <div className="settings-path" title={current ?? undefined}>
        {current ?? '(加载中…)'}
      </div>
      {devMode && <p className="settings-note">开发模式：档案文件模拟存放在本地键值存储中，不会写入磁盘。</p>}
      <div className="settings-actions">
        <button type="button" className="button" disabled={devMode || busy} aria-busy={busy} onClick={change}>
          {busy ? (progress ?? '迁移中…') : '更改…'}
        </button>
        <button type="button" className="button" disabled={busy || samePath(current, fallback)} onClick={reset}>
          重置为默认
        </button>
      </div>
      <ResultLine text={message} error={error} />
    </SettingsCard>
  );
}
