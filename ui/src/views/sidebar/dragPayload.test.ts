import { describe, expect, it } from 'vitest';
import { mayCarryPage, PAGE_DRAG_TYPE, readPageDrag, writePageDrag } from './dragPayload';

function transfer(data: Record<string, string> = {}) {
  const store = new Map(Object.entries(data));
  return {
    effectAllowed: 'all' as DataTransfer['effectAllowed'],
    setData: (type: string, value: string) => void store.set(type, value),
    getData: (type: string) => store.get(type) ?? '',
    get types() {
      return [...store.keys()];
    },
  };
}

describe('entry drag payload', () => {
  it('carries the custom type and the plain id, as a move', () => {
    const dt = transfer();
    writePageDrag(dt, 'p-1');
    expect(JSON.parse(dt.getData(PAGE_DRAG_TYPE))).toEqual({ type: 'page', id: 'p-1' });
    expect(dt.getData('text/plain')).toBe('p-1');
    expect(dt.effectAllowed).toBe('move');
    expect(readPageDrag(dt)).toBe('p-1');
  });

  it.each([
    ['plain text only', { 'text/plain': ' p-2 ' }, 'p-2'],
    ['custom type of another kind', { [PAGE_DRAG_TYPE]: '{"type":"group","id":"g"}', 'text/plain': 'p-3' }, 'p-3'],
    ['custom type that does not parse', { [PAGE_DRAG_TYPE]: '{oops', 'text/plain': 'p-4' }, 'p-4'],
    ['custom id that is not a string', { [PAGE_DRAG_TYPE]: '{"type":"page","id":5}' }, null],
    ['nothing', {}, null],
  ])('reads %s', (_name, data, id) => {
    expect(readPageDrag(transfer(data))).toBe(id);
  });

  it('lets only drags that may carry an entry be dropped', () => {
    expect(mayCarryPage({ types: [PAGE_DRAG_TYPE] } as unknown as DataTransfer)).toBe(true);
    expect(mayCarryPage({ types: ['text/plain'] } as unknown as DataTransfer)).toBe(true);
    expect(mayCarryPage({ types: ['Files'] } as unknown as DataTransfer)).toBe(false);
  });
});
