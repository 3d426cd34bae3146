import { Placeholder } from '../../main/Placeholder';

export interface RestoreProps {
  /** Given only while the gate waits for the first restore. */
  onComplete?: () => void;
}

export function RestoreView(_props: RestoreProps) {
  return (
    <div className="standalone">
      <Placeholder name="Restore" />
    </div>
  );
}
