import { Placeholder } from '../../main/Placeholder';

export function EntryDetail() {
  return <Placeholder name="EntryDetail" />;
}
