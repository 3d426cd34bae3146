import { CloseIcon } from '../../views/shared/icons';
import type { UpdateState } from './UpdateChecker';

interface Props {
  state: UpdateState;
  onUpdate: () => void;
  onDismiss: () => void;
}

export function UpdateBanner({ state, onUpdate, onDismiss }: Props) {
  const busy = state.phase !== 'idle';
  return (
    <div className="update-banner" role="alert">
      <div className="update-banner-body">
        <span className="update-banner-label">可用更新</span>
        <p className="update-banner-title">Brimvale {state.version} 已发布</p>
        {state.notes && <p className="update-banner-notes">{state.notes}</p>}
      </div>
      <div className="update-banner-actions">
        <button type="button" className="button button-primary button-small" disabled={busy} aria-busy={busy || undefined} onClick={onUpdate}>
          立即更新
        </button>
        <button type="button" className="button button-small" disabled={busy} onClick={onDismiss}>
          稍后
        </button>
        <button type="button" className="update-banner-close" aria-label="关闭" title="关闭" disabled={busy} onClick={onDismiss}>
          <CloseIcon size={16} />
        </button>
      </div>
    </div>
  );
}
