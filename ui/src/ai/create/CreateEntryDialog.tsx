import { useNavigate } from 'react-router-dom';
import { Dialog } from '../../views/shared/Dialog';
import { PlusIcon } from '../../views/shared/icons';

export interface CreateEntryDialogProps {
  open: boolean;
  onClose: () => void;
}

/**
 * Mount point of the create-entry dialog. Until the AI-assisted form lands it
 * offers the one way in that exists: writing an entry by hand.
 */
export function CreateEntryDialog({ open, onClose }: CreateEntryDialogProps) {
  const navigate = useNavigate();
  if (!open) return null;
  return (
    <Dialog
      title="新建档案"
      icon={<PlusIcon size={17} />}
      onClose={onClose}
      footer={
        <>
          <button type="button" className="button" onClick={onClose}>
            取消
          </button>
          <button
            type="button"
            className="button button-primary"
            data-autofocus
            onClick={() => {
              onClose();
              navigate('/new');
            }}
          >
            手动写一篇
          </button>
        </>
      }
    >
      <div data-placeholder="CreateEntryDialog">
        <p className="app-dialog-text">粘贴文字或网址、由 AI 整理成档案的功能即将推出。现在可以先手动写一篇。</p>
      </div>
    </Dialog>
  );
}
