import { describe, expect, it } from 'vitest';
import { maskApiKey, reconcileSelection, usageView } from './llmSettings';

describe('maskApiKey', () => {
  it.each([
    ['', '****'],
    ['sk-12345', '****'],
    ['sk-123456ab', '****'],
    ['sk-123456abc', '****6abc'],
    ['sk-live-0123456789abcdef', '****cdef'],
  ])('%s -> %s', (key, masked) => expect(maskApiKey(key)).toBe(masked));
});

describe('reconcileSelection', () => {
  const catalog = {
    providers: [
      { slug: 'openai', name: 'OpenAI', models: [{ slug: 'gpt-a', name: 'A' }, { slug: 'gpt-b', name: 'B' }] },
      { slug: 'bare', name: 'Bare', models: [] },
    ],
  };
  it.each([
    ['listed provider and model stay', { provider: 'openai', model: 'gpt-b' }, { provider: 'openai', model: 'gpt-b' }],
    ['unlisted model falls to the first', { provider: 'openai', model: 'old' }, { provider: 'openai', model: 'gpt-a' }],
    ['provider without models clears the model', { provider: 'bare', model: 'old' }, { provider: 'bare', model: '' }],
    ['unlisted provider falls to the first', { provider: 'gone', model: 'x' }, { provider: 'openai', model: 'gpt-a' }],
    ['nothing selected takes the first', { provider: '', model: '' }, { provider: 'openai', model: 'gpt-a' }],
  ])('%s', (_, current, expected) => expect(reconcileSelection(catalog, current)).toEqual(expected));

  it('keeps the stored selection when the catalogue is empty', () => {
    expect(reconcileSelection({ providers: [] }, { provider: 'gone', model: 'x' })).toEqual({ provider: 'gone', model: 'x' });
  });
});

describe('usageView', () => {
  it.each([
    [950, 1000, { limited: true, percent: 95, fill: 95, danger: true }],
    [1200, 1000, { limited: true, percent: 120, fill: 100, danger: true }],
    [300, 1000, { limited: true, percent: 30, fill: 30, danger: false }],
    [5, 0, { limited: false, percent: 0, fill: 0, danger: false }],
    [5, -1, { limited: false, percent: 0, fill: 0, danger: false }],
  ])('%i of %i', (used, quota, view) => expect(usageView({ used, quota })).toEqual(view));
});
