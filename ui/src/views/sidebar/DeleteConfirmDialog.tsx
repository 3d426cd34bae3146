import { useState } from 'react';
import { notifyEntryDeleted, purgePage, readPageById, softDeletePage } from '../../bridge/library';
import { askConfirm } from '../shared/confirm';
import { Dialog } from '../shared/Dialog';
import { TrashIcon } from '../shared/icons';

export interface DeleteConfirmDialogProps {
  /** The entry to delete; every action names it by id. */
  page: { id: string; title: string };
  onClose: () => void;
  onDeleted: () => void;
}

function messageOf(err: unknown): string {
  if (err instanceof Error) return (err as Error & { detail?: string }).detail || err.message;
  return typeof err === 'string' ? err : '';
}

/** Moves an entry to the recycle bin, or — behind a second question — erases it. */
export function DeleteConfirmDialog({ page, onClose, onDeleted }: DeleteConfirmDialogProps) {
  const [more, setMore] = useState(false);
  const [working, setWorking] = useState<'soft' | 'purge' | null>(null);
  const [error, setError] = useState<string | null>(null);

  const softDelete = async () => {
    setWorking('soft');
    setError(null);
    try {
      await softDeletePage(page.id);
      onDeleted();
      // Tells the model the entry went; nobody waits for it.
      notifyEntryDeleted(page.id).catch((err) => console.error('[DeleteConfirmDialog] notifyEntryDeleted failed:', err));
    } catch (err) {
      console.error('[DeleteConfirmDialog] soft delete failed:', err);
      setError(messageOf(err) || '删除失败');
      setWorking(null);
    }
  };

  const purge = async () => {
    if (!(await askConfirm({ message: '彻底删除后无法恢复，确定？', confirmLabel: '彻底删除', danger: true }))) return;
    setWorking('purge');
    setError(null);
    try {
      // Still live: through the recycle bin first, so the counters stay right.
      if (await readPageById(page.id)) await softDeletePage(page.id);
      await purgePage(page.id);
      onDeleted();
    } catch (err) {
      console.error('[DeleteConfirmDialog] purge failed:', err);
      setError(messageOf(err) || '删除失败');
      setWorking(null);
    }
  };

  const busy = working !== null;
  return (
    <Dialog
      title="删除档案"
      icon={<TrashIcon size={17} />}
      role="alertdialog"
      onClose={onClose}
      busy={busy}
      width={460}
      footer={
        <>
          <button type="button" className="button" onClick={onClose} disabled={busy}>
            取消
          </button>
          <button type="button" className="button button-primary" data-autofocus onClick={() => void softDelete()} disabled={busy}>
            {working === 'soft' ? '移动中…' : '移到回收箱'}
          </button>
        </>
      }
    >
      <p className="app-dialog-text">确定要删除「{page.title}」吗？</p>
      <p className="app-dialog-note">默认进入回收箱，30 天后自动清理。期间可以从回收箱恢复。</p>
      {!more ? (
        <div>
          <button type="button" className="link-button" onClick={() => setMore(true)} disabled={busy}>
            更多选项(彻底删除)
          </button>
        </div>
      ) : (
        <div className="purge-box">
          <p className="purge-warning">
            彻底删除会立即从回收箱抹掉数据，无法恢复。 如果你有云端备份，删了之后下次恢复会回到删除前的状态。
          </p>
          <button type="button" className="button button-danger button-small" onClick={() => void purge()} disabled={busy}>
            {working === 'purge' ? '删除中…' : '彻底删除(不可恢复)'}
          </button>
        </div>
      )}
      {error && (
        <div className="error-box" role="alert">
          {error}
        </div>
      )}
    </Dialog>
  );
}
