import { describe, expect, it } from 'vitest';
import { decideSave, hasUnsavedChanges, parseTags } from './editorState';

describe('tags text', () => {
  it.each([
    ['a, ,b,', ['a', 'b']],
    ['神经网络，深度学习', ['神经网络，深度学习']],
    ['  ', []],
  ])('%j gives %j', (text, tags) => {
    expect(parseTags(text)).toEqual(tags);
  });
});

describe('unsaved changes', () => {
  const saved = { title: 'T', tagsText: 'a, b', document: { ops: [{ insert: 'x\n' }] } };
  it.each([
    ['nothing changed', {}, false],
    ['only tag spacing changed', { tagsText: 'a,b,' }, false],
    ['title', { title: 'T2' }, true],
    ['tags', { tagsText: 'a' }, true],
    ['body', { document: { ops: [{ insert: 'x', attributes: { bold: true } }, { insert: '\n' }] } }, true],
  ])('%s', (_name, change, dirty) => {
    expect(hasUnsavedChanges(saved, { ...saved, ...change })).toBe(dirty);
  });
});

describe('save decision', () => {
  it.each([
    [3, null, 'missing'],
    [3, { version: 3 }, 'write'],
    [3, { version: 4 }, 'conflict'],
    [null, { version: 1 }, 'write'],
  ] as const)('loaded v%s, stored %o: %s', (loaded, stored, decision) => {
    expect(decideSave(loaded, stored)).toBe(decision);
  });
});
