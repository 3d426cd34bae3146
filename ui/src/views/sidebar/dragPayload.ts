// What an entry carries while it is dragged between views.
export const PAGE_DRAG_TYPE = 'application/x-brimvale-page';

type Writable = Pick<DataTransfer, 'setData'> & { effectAllowed: DataTransfer['effectAllowed'] };
type Readable = Pick<DataTransfer, 'getData'> & { types: readonly string[] };

export function writePageDrag(dt: Writable, id: string): void {
  dt.setData(PAGE_DRAG_TYPE, JSON.stringify({ type: 'page', id }));
  dt.setData('text/plain', id);
  dt.effectAllowed = 'move';
}

/** Whether a drag may carry an entry (the data itself is readable only on drop). */
export function mayCarryPage(dt: Pick<DataTransfer, 'types'>): boolean {
  const types = [...(dt.types ?? [])];
  return types.includes(PAGE_DRAG_TYPE) || types.includes('text/plain');
}

/** The dragged entry's id: the custom type when it parses, else the plain text. */
export function readPageDrag(dt: Readable): string | null {
  const custom = dt.getData(PAGE_DRAG_TYPE);
  if (custom) {
    try {
      const value: unknown = JSON.parse(custom);
      if (value && typeof value === 'object') {
        const v = value as Record<string, unknown>;
        if (v.type === 'page' && typeof v.id === 'string') return v.id;
      }
    } catch {
      // fall through to the plain text
    }
  }
  const text = dt.getData('text/plain').trim();
  return text ? text : null;
}
