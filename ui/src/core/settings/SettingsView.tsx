import { Placeholder } from '../../main/Placeholder';

export function SettingsView() {
  return <Placeholder name="Settings" />;
}
