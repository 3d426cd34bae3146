import { describe, expect, it } from 'vitest';
import {
  backupFileName,
  exportPasswordError,
  failureText,
  importedText,
  normalizeLibraryDir,
  pendingBracket,
  samePath,
} from './settingsLogic';

describe('settings rules', () => {
  it.each([
    ['', '', '请输入本地备份密码'],
    ['1234567', '1234567', '本地备份密码至少 8 个字符'],
    ['12345678', '12345679', '两次输入的本地备份密码不一致'],
    ['12345678', '12345678', null],
    // Four emoji are eight UTF-16 units: long enough.
    ['😀😀😀😀', '😀😀😀😀', null],
  ])('export password %j / %j', (password, confirmation, expected) => {
    expect(exportPasswordError(password, confirmation)).toBe(expected);
  });

  it.each([
    ['/data/kb', '/data/kb/library'],
    ['/data/kb/', '/data/kb/library'],
    ['/data/kb/library', '/data/kb/library'],
    ['/data/kb/library//', '/data/kb/library'],
  ])('library folder of %s', (picked, expected) => {
    expect(normalizeLibraryDir(picked)).toBe(expected);
  });

  it('compares paths without trailing slashes and never matches an empty one', () => {
    expect(samePath('/a/b/', '/a/b')).toBe(true);
    expect(samePath('/a/b', '/a/c')).toBe(false);
    expect(samePath('', '')).toBe(false);
    expect(samePath(null, '/a')).toBe(false);
  });

  it('names the backup file by the UTC date and time', () => {
    expect(backupFileName(new Date(Date.UTC(2025, 2, 4, 5, 6, 59)))).toBe('brimvale-backup-20250304-0506.zip');
  });

  it('words results and failures', () => {
    expect(importedText({ pageCount: 3, trashCount: 1, groupCount: 2, mediaCount: 0 })).toBe(
      '导入成功:3 篇档案、1 篇回收站、2 个分组、0 张图片',
    );
    expect(failureText(new Error('磁盘已满'), '导出失败')).toBe('✗ 磁盘已满');
    expect(failureText({}, '导出失败')).toBe('✗ 导出失败');
    expect(pendingBracket(2)).toBe('（还有 2 条改动未同步）');
    expect(pendingBracket(0)).toBe('（未开启云端备份或从未同步）');
  });
});
