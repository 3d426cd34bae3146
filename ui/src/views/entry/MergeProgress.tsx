import type { MergeStage } from '../../bridge/entry';

const STAGES: { key: MergeStage; label: string }[] = [
  { key: 'preparing', label: '读取两份档案' },
  { key: 'merging', label: '合并内容' },
  { key: 'archiving', label: '归档到回收箱' },
];

export interface ProgressState {
  variant: 'merge' | 'delete';
  stage: MergeStage;
  error?: string;
  done?: boolean;
}

/** Progress of a merge or a move to the recycle bin, with its failure when there is one. */
export function MergeProgress({ state, onClose }: { state: ProgressState; onClose: () => void }) {
  const stages = state.variant === 'merge' ? STAGES : STAGES.slice(2);
  const at = stages.findIndex((s) => s.key === state.stage);
  const title = state.error
    ? state.variant === 'merge'
      ? '合并没有完成'
      : '删除没有完成'
    : state.variant === 'merge'
      ? state.done
        ? '合并完成'
        : '正在合并档案…'
      : state.done
        ? '已移到回收箱'
        : '正在移到回收箱…';
  return (
    <div className="dialog-backdrop" onKeyDown={(e) => e.key === 'Escape' && state.error && onClose()}>
      <div className="dialog app-dialog merge-progress" role="alertdialog" aria-modal="true" aria-label={title} aria-busy={!state.error && !state.done}>
        <div className="app-dialog-header">
          <h2 className="app-dialog-title">{title}</h2>
        </div>
        <div className="app-dialog-body">
          <ol className="merge-stages">
            {stages.map((s, i) => {
              const status = state.error && i === at ? 'failed' : state.done || i < at ? 'done' : i === at ? 'active' : 'waiting';
              return (
                <li key={s.key} className={`merge-stage merge-stage-${status}`}>
                  <span className="merge-stage-mark" aria-hidden="true">
                    {status === 'done' ? '✓' : status === 'failed' ? '!' : status === 'active' ? <span className="ink-spinner" /> : i + 1}
                  </span>
                  {s.label}
                </li>
              );
            })}
          </ol>
          {state.error && (
            <div className="error-box" role="alert">
              {state.error}
            </div>
          )}
        </div>
        {state.error && (
          <div className="app-dialog-footer">
            <button type="button" className="button" autoFocus onClick={onClose}>
              关闭
            </button>
          </div>
        )}
      </div>
    </div>
  );
}
