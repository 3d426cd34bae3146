import { Placeholder } from '../../main/Placeholder';

export interface CreateEntryDialogProps {
  open: boolean;
  onClose: () => void;
}

export function CreateEntryDialog({ open, onClose }: CreateEntryDialogProps) {
  if (!open) return null;
  return (
    <div className="dialog-backdrop">
      <div className="dialog" role="dialog" aria-modal="true" aria-label="CreateEntryDialog">
        <Placeholder name="CreateEntryDialog">
          <button type="button" className="button" onClick={onClose}>
            关闭
          </button>
        </Placeholder>
      </div>
    </div>
  );
}
