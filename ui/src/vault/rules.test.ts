import { describe, expect, it } from 'vitest';
import { backupTiles } from './backup/backupTiles';
import { bannerDue, dismissPatch } from './banner/bannerRules';
import { checkPasswordStep, passwordStrength, snapshotCountText } from './recovery/setupFlow';
import { checkCredential, newestFirst, splitPhrase } from './restore/restoreLogic';

describe('set-up password step', () => {
  it.each([
    ['1234567', 'weak'],
    ['12345678', 'fair'],
    ['12345678901', 'fair'],
    ['123456789012', 'good'],
    // Rated by UTF-16 units: 4 emoji are 8 units.
    ['😀😀😀😀', 'fair'],
  ])('rates %j as %s', (password, rating) => {
    expect(passwordStrength(password)).toBe(rating);
  });

  it.each([
    ['', '', { error: '请输入密码' }],
    ['abcdefgh', 'abcdefgX', { error: '两次密码不一致' }],
    ['abcdefg', 'abcdefg', { confirmWeak: true }],
    ['abcdefgh', 'abcdefgh', { confirmWeak: false }],
  ])('checks %j / %j', (password, confirmation, expected) => {
    expect(checkPasswordStep(password, confirmation)).toEqual(expected);
  });

  it('words the snapshot count of the reset warning, or leaves the number out', () => {
    expect(snapshotCountText(3)).toBe(' 3 个快照');
    expect(snapshotCountText(0)).toBe(' 0 个快照');
    expect(snapshotCountText(null)).toBe('快照');
  });
});

describe('reminder banner rules', () => {
  const off = { enabled: false, salt: null, dismissedInSession: false, permanentlyDismissed: false };
  it.each([
    ['9 entries', off, 9, false],
    ['10 entries', off, 10, true],
    ['manifest not read yet', off, null, false],
    ['settings not read yet', null, 50, false],
    ['backup on with a salt', { ...off, enabled: true, salt: 'c2FsdA==' }, 50, false],
    ['enabled but no salt (half set up)', { ...off, enabled: true, salt: '' }, 50, true],
    ['dismissed in this run', { ...off, dismissedInSession: true }, 50, false],
    ['dismissed for good', { ...off, permanentlyDismissed: true }, 50, false],
  ] as const)('%s', (_name, backup, count, shown) => {
    expect(bannerDue(backup, count)).toBe(shown);
  });

  it('only "不再提醒" stores a lasting dismissal, keeping the first prompt time', () => {
    const now = new Date('2026-12-15T10:00:00.000Z');
    for (const control of ['setup', 'later', 'close'] as const)
      expect(dismissPatch(control, {}, now)).toEqual({ dismissedInSession: true });
    expect(dismissPatch('never', {}, now)).toEqual({
      permanentlyDismissed: true,
      dismissedInSession: true,
      firstPromptedAt: '2026-12-15T10:00:00.000Z',
    });
    expect(dismissPatch('never', { firstPromptedAt: '2026-01-01T00:00:00.000Z' }, now).firstPromptedAt).toBe(
      '2026-01-01T00:00:00.000Z',
    );
  });
});

describe('restore input', () => {
  it('accepts a phrase pasted with line breaks and stray spaces', () => {
    const text = '  alpha bravo charlie\ndelta\techo foxtrot\r\n golf  hotel india\njuliet kilo lima \n';
    expect(splitPhrase(text)).toHaveLength(12);
    expect(checkCredential('phrase', '', text)).toBeNull();
  });

  it.each([
    ['password', '', '', '请输入密码'],
    ['password', 'pw', '', null],
    ['phrase', '', 'a b c d e f g h i j k', '请输入 12 个单词的短语(空格分隔)'],
    ['phrase', '', 'a b c d e f g h i j k l m', '请输入 12 个单词的短语(空格分隔)'],
    ['phrase', '', '   ', '请输入 12 个单词的短语(空格分隔)'],
  ] as const)('%s mode with %j / %j', (mode, password, phrase, expected) => {
    expect(checkCredential(mode, password, phrase)).toBe(expected);
  });

  it('orders snapshots newest first', () => {
    const list = [{ createdAt: '2026-01-02T00:00:00Z' }, { createdAt: '2026-03-01T00:00:00Z' }, { createdAt: '2025-12-31T00:00:00Z' }];
    expect(newestFirst(list).map((s) => s.createdAt.slice(0, 10))).toEqual(['2026-03-01', '2026-01-02', '2025-12-31']);
  });
});

describe('backup tiles', () => {
  it('colours the tiles by their roles', () => {
    expect(backupTiles({ enabled: true, lastSyncLabel: '5 分钟前', pendingRetryCount: 2, conflictCopyCount: 0 })).toEqual([
      { label: '状态', value: '已启用', tone: 'good' },
      { label: '上次同步', value: '5 分钟前', tone: 'warn' },
      { label: '待重试', value: '2', tone: 'bad' },
      { label: '冲突副本', value: '0', tone: 'neutral' },
    ]);
    const never = backupTiles({ enabled: false, lastSyncLabel: null, pendingRetryCount: 0, conflictCopyCount: 1 });
    expect(never.map((t) => [t.value, t.tone])).toEqual([
      ['未启用', 'neutral'],
      ['从未', 'neutral'],
      ['0', 'neutral'],
      ['1', 'bad'],
    ]);
  });
});
