import { useState } from 'react';
import { deleteGroup, type Group } from '../../bridge/library';
import { Dialog } from '../shared/Dialog';
import { WarnIcon } from '../shared/icons';
import './groups.css';

export interface GroupDeleteDialogProps {
  group: Group;
  /** Live entries directly in the group. */
  entryCount: number;
  /** Direct child groups. */
  childCount: number;
  onClose: () => void;
  onDeleted: () => void;
}

function errorText(err: unknown): string {
  if (err instanceof Error) return (err as Error & { detail?: string }).detail || err.message;
  return String(err);
}

export function GroupDeleteDialog({ group, entryCount, childCount, onClose, onDeleted }: GroupDeleteDialogProps) {
  const [working, setWorking] = useState<'keep' | 'pages' | null>(null);
  const [error, setError] = useState<string | null>(null);

  const run = async (deletePages: boolean) => {
    if (working) return;
    setWorking(deletePages ? 'pages' : 'keep');
    setError(null);
    try {
      await deleteGroup(group.id, deletePages);
      onDeleted();
    } catch (err) {
      setError(errorText(err) || '删除失败');
      setWorking(null);
    }
  };

  const busy = working !== null;
  const cancel = (
    <button type="button" className="button" onClick={onClose} disabled={busy} data-autofocus>
      取消
    </button>
  );

  if (entryCount > 0) {
    return (
      <Dialog
        title={`删除「${group.name}」?`}
        icon={<WarnIcon size={18} />}
        role="alertdialog"
        onClose={onClose}
        busy={busy}
        width={480}
        footer={
          <>
            {cancel}
            <button type="button" className="button" onClick={() => void run(false)} disabled={busy}>
              移到未分组
            </button>
            <button type="button" className="button button-danger" onClick={() => void run(true)} disabled={busy}>
              {working === 'pages' ? '删除中…' : '连同删除'}
            </button>
          </>
        }
      >
        <p className="app-dialog-text">该分组下有 {entryCount} 个档案。请选择：</p>
        <ul className="group-delete-options">
          <li>
            <b>移到未分组</b>:分组删除，档案保留并变为"未分组",可继续访问。
          </li>
          <li>
            <b className="text-danger">连同删除</b>:分组和档案一起删除，档案进入回收箱(30 天内可恢复)。
          </li>
        </ul>
        {childCount > 0 && <p className="app-dialog-note">注：该分组下还有 {childCount} 个子分组，将被提升到根。</p>}
        {error && (
          <div className="error-box" role="alert">
            {error}
          </div>
        )}
      </Dialog>
    );
  }

  return (
    <Dialog
      title="删除分组？"
      role="alertdialog"
      onClose={onClose}
      busy={busy}
      width={420}
      footer={
        <>
          {cancel}
          <button type="button" className="button button-danger" onClick={() => void run(false)} disabled={busy}>
            {busy ? '删除中…' : '删除'}
          </button>
        </>
      }
    >
      <p className="app-dialog-text">
        确认删除「{group.name}」{childCount > 0 && `,其下 ${childCount} 个子分组将提升到根`}?
      </p>
      {error && (
        <div className="error-box" role="alert">
          {error}
        </div>
      )}
    </Dialog>
  );
}
