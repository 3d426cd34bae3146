import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { installTransport } from '../../bridge';
import { deferred, FakeTransport } from '../../test/fakeTransport';
import { FRESH_MS, readAgain, readFresh, readShowingStale, resetReadCache } from './readCache';

let fake: FakeTransport;
beforeEach(() => {
  resetReadCache();
  fake = new FakeTransport();
  installTransport(fake);
});
afterEach(() => vi.useRealTimers());

describe('the read cache', () => {
  it('answers from the cache for 30 s, then reads again', async () => {
    vi.useFakeTimers();
    let n = 0;
    const read = vi.fn(async () => ++n);
    expect(await readFresh('k', read)).toBe(1);
    vi.advanceTimersByTime(FRESH_MS - 1);
    expect(await readFresh('k', read)).toBe(1);
    vi.advanceTimersByTime(2);
    expect(await readFresh('k', read)).toBe(2);
    expect(read).toHaveBeenCalledTimes(2);
  });

  it('reads again after a "pages-changed" event, showing the old answer first', async () => {
    let n = 0;
    const read = async () => ++n;
    await readFresh('k', read);
    fake.emit('pages-changed', { reason: 'created' });
    const shown: number[] = [];
    await readShowingStale('k', read, (v) => shown.push(v));
    expect(shown).toEqual([1, 2]);
  });

  it('tries a failed read once more, and reports a second failure', async () => {
    const flaky = vi.fn().mockRejectedValueOnce(new Error('busy')).mockResolvedValueOnce('ok');
    expect(await readFresh('a', flaky)).toBe('ok');
    const broken = vi.fn().mockRejectedValue(new Error('down'));
    await expect(readFresh('b', broken)).rejects.toThrow('down');
    expect(broken).toHaveBeenCalledTimes(2);
  });

  it('shows a first part before the whole answer, and in its place when it is whole', async () => {
    const part = (whole: boolean) => ({ key: 'k:part', fetcher: async () => (whole ? 'all' : 'part'), isWhole: (v: string) => v === 'all' });
    const read = vi.fn(async () => 'all');
    const shown: string[] = [];
    await readShowingStale('k', read, (v) => shown.push(v), part(false));
    expect(shown).toEqual(['part', 'all']);
    // With the whole answer held, no part is read or shown.
    await readShowingStale('k', read, (v) => shown.push(v), part(false));
    expect(shown).toEqual(['part', 'all', 'all']);
    expect(read).toHaveBeenCalledTimes(1);

    resetReadCache();
    shown.length = 0;
    await readShowingStale('k', read, (v) => shown.push(v), part(true));
    expect(shown).toEqual(['all']);
    expect(read).toHaveBeenCalledTimes(1); // the whole part stands for the whole answer
    expect(await readFresh('k', read)).toBe('all');
    expect(read).toHaveBeenCalledTimes(1);
  });

  it('skips a first part that fails, and reports the whole answer failing', async () => {
    const part = { key: 'k:part', fetcher: () => Promise.reject(new Error('no part')), isWhole: () => true };
    const shown: string[] = [];
    await readShowingStale('k', async () => 'all', (v) => shown.push(v), part);
    expect(shown).toEqual(['all']);
    resetReadCache();
    const good = { key: 'k:part', fetcher: async () => 'part', isWhole: () => false };
    await expect(readShowingStale('k', () => Promise.reject(new Error('down')), (v) => shown.push(v), good)).rejects.toThrow('down');
    expect(shown).toEqual(['all', 'part']);
  });

  it('does not let a read started before a change answer for after it', async () => {
    const first = deferred<string>();
    const read = vi.fn().mockReturnValueOnce(first.promise).mockResolvedValueOnce('after');
    const before = readFresh('k', read);
    const again = readAgain('k', read); // the view's own write happened meanwhile
    first.resolve('before');
    expect(await before).toBe('before');
    expect(await again).toBe('after');
    expect(await readFresh('k', read)).toBe('after');
  });
});
