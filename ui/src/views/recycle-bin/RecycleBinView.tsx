import { Placeholder } from '../../main/Placeholder';

export function RecycleBinView() {
  return <Placeholder name="RecycleBinView" />;
}
