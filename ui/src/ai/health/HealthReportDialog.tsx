import { Dialog } from '../../views/shared/Dialog';
import { PulseIcon } from '../../views/shared/icons';

export interface HealthReportDialogProps {
  open: boolean;
  onClose: () => void;
}

/** Mount point of the knowledge-base health report; the report itself comes later. */
export function HealthReportDialog({ open, onClose }: HealthReportDialogProps) {
  if (!open) return null;
  return (
    <Dialog
      title="知识库体检"
      icon={<PulseIcon size={17} />}
      onClose={onClose}
      footer={
        <button type="button" className="button button-primary" onClick={onClose}>
          关闭
        </button>
      }
    >
      <div data-placeholder="HealthReport">
        <p className="app-dialog-text">体检报告即将推出：它会找出孤立的档案、断开的关联、过时的引用和近似重复的档案。</p>
      </div>
    </Dialog>
  );
}
