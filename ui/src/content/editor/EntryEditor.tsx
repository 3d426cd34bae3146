import { Placeholder } from '../../main/Placeholder';

/** Edits the entry of ":id", or a new one when there is none. */
export function EntryEditor() {
  return <Placeholder name="EntryEditor" />;
}
