import { Placeholder } from '../../main/Placeholder';

export function SetupRecoveryKey() {
  return (
    <div className="standalone">
      <Placeholder name="SetupRecoveryKey" />
    </div>
  );
}
