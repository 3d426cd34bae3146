import { Dialog } from '../../views/shared/Dialog';
import type { UpdateState } from './UpdateChecker';

// Nothing closes it: Escape, a press beside it and closing all do nothing.
const stay = () => {};

export function ForcedUpdateDialog({ state, onUpdate }: { state: UpdateState; onUpdate: () => void }) {
  const { version, currentVersion, notes, phase, percent } = state;
  return (
    <Dialog
      role="alertdialog"
      className="update-dialog"
      width={480}
      onClose={stay}
      icon={<span aria-hidden="true">⚠</span>}
      title={
        <>
          需要更新 Brimvale
          <small className="update-dialog-subtitle">必须更新 · 数据兼容性变更</small>
        </>
      }
      footer={<ForcedUpdateFooter phase={phase} percent={percent} onUpdate={onUpdate} />}
    >
      <p className="app-dialog-text">
        Brimvale <strong>{version}</strong> 修复了一个关键问题， 旧版本(你的 <strong>{currentVersion}</strong>
        )可能导致本地档案数据无法读取。<strong className="update-dialog-must">必须立即更新才能继续使用。</strong>
      </p>
      {notes && (
        <section className="update-notes" aria-label="更新内容">
          <h3 className="update-notes-title">更新内容</h3>
          <p className="update-notes-text">{notes}</p>
        </section>
      )}
      <p className="update-dialog-note">macOS 用户：安装时系统可能提示输入密码以授权 Brimvale 替换自身(非恶意行为)</p>
    </Dialog>
  );
}

function ForcedUpdateFooter({ phase, percent, onUpdate }: { phase: UpdateState['phase']; percent: number; onUpdate: () => void }) {
  if (phase === 'downloading') {
    return (
      <div className="update-progress">
        <div className="update-progress-bar" role="progressbar" aria-valuemin={0} aria-valuemax={100} aria-valuenow={percent}>
          <span style={{ width: `${percent}%` }} />
        </div>
        <div className="update-progress-figures">
          <span>{percent}%</span>
          <span>下载中，请勿关闭窗口</span>
        </div>
      </div>
    );
  }
  if (phase === 'installing') {
    return (
      <div className="update-installing" role="status">
        <span className="spinner" aria-hidden="true" />
        <span>正在安装，稍候...</span>
      </div>
    );
  }
  return (
    <button type="button" className="button button-primary update-dialog-button" data-autofocus onClick={onUpdate}>
      立即更新并重启
    </button>
  );
}
