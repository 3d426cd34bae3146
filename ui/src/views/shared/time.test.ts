import { describe, expect, it } from 'vitest';
import { daysLeft, relativeTime } from './time';

const now = Date.parse('2025-06-15T12:00:00.000Z');
const ago = (ms: number) => new Date(now - ms).toISOString();
const S = 1000;
const M = 60 * S;
const H = 60 * M;
const D = 24 * H;

describe('relativeTime', () => {
  it.each([
    [59 * S, '刚刚'],
    [M, '1 分钟前'],
    [59 * M + 59 * S, '59 分钟前'],
    [61 * M, '1 小时前'],
    [23 * H + 59 * M, '23 小时前'],
    [6 * D + 23 * H, '6 天前'],
    [-5 * M, '刚刚'],
  ])('%i ms ago reads %s', (ms, text) => {
    expect(relativeTime(ago(ms), now)).toBe(text);
  });

  it('shows a date without leading zeros after a week', () => {
    const d = new Date(now - 8 * D);
    expect(relativeTime(d.toISOString(), now)).toBe(`${d.getFullYear()}/${d.getMonth() + 1}/${d.getDate()}`);
  });

  it('shows nothing for a missing or broken time', () => {
    expect(relativeTime(null, now)).toBe('');
    expect(relativeTime('not a date', now)).toBe('');
  });
});

describe('daysLeft', () => {
  it.each([
    [0, 30],
    [D + H, 29],
    [29 * D + 23 * H, 1],
    [31 * D, 0],
  ])('deleted %i ms ago leaves %i days', (ms, days) => {
    expect(daysLeft(ago(ms), 30, now)).toBe(days);
  });
});
