import { describe, expect, it } from 'vitest';
import { compareVersions, splitSeverity, updateLevel, type LevelInput } from './updateRules';

describe('update level', () => {
  const cases: [string, LevelInput, string][] = [
    ['a patch without prefix', { running: '1.2.1', offered: '1.2.3', severity: 'optional' }, 'patch'],
    ['a new minor without prefix', { running: '1.2.1', offered: '1.3.0', severity: 'optional' }, 'optional'],
    ['a new major', { running: '1.2.1', offered: '2.2.0', severity: 'optional' }, 'optional'],
    ['severity mandatory on a patch', { running: '1.2.1', offered: '1.2.2', severity: 'mandatory' }, 'mandatory'],
    ['another severity word', { running: '1.2.1', offered: '1.2.2', severity: 'critical' }, 'patch'],
    ['another severity word, new minor', { running: '1.2.1', offered: '1.4.0', severity: 'critical' }, 'optional'],
    ['below the minimum, patch offer', { running: '1.2.1', offered: '1.2.3', severity: 'optional', minSupported: '1.2.2' }, 'mandatory'],
    ['at the minimum', { running: '1.2.1', offered: '1.3.0', severity: 'optional', minSupported: '1.2.1' }, 'optional'],
    ['above the minimum', { running: '1.2.1', offered: '1.2.3', severity: 'optional', minSupported: '1.0.0' }, 'patch'],
    ['minimum compared as numbers', { running: '1.2.10', offered: '1.2.11', severity: 'optional', minSupported: '1.2.9' }, 'patch'],
    ['no configuration', { running: '1.2.1', offered: '1.2.3', severity: 'optional', minSupported: null }, 'patch'],
  ];
  it.each(cases)('%s', (_, input, level) => {
    expect(updateLevel(input)).toBe(level);
  });
});

describe('version comparison', () => {
  it.each([
    ['1.2.1', '1.2.2', -1],
    ['1.10.0', '1.9.9', 1],
    ['1.2', '1.2.0', 0],
    ['1.2.x', '1.2.0', 0],
    ['2', '1.99.99', 1],
    ['1.2.3.9', '1.2.3', 0],
    ['', '0.0.0', 0],
  ])('%s against %s', (a, b, sign) => {
    expect(Math.sign(compareVersions(a, b))).toBe(sign);
  });
});

describe('severity prefix', () => {
  it.each([
    ['[severity:mandatory] 修复数据损坏', 'mandatory', '修复数据损坏'],
    ['[severity:mandatory]\n\n第一行\n第二行', 'mandatory', '第一行\n第二行'],
    ['[severity:critical]修复', 'critical', '修复'],
    ['修复若干问题\n[severity:mandatory]', 'optional', '修复若干问题\n[severity:mandatory]'],
    [' [severity:mandatory] 前面有空格', 'optional', ' [severity:mandatory] 前面有空格'],
    ['[severity:] 无词', 'optional', '[severity:] 无词'],
    ['', 'optional', ''],
    [null, 'optional', ''],
    [undefined, 'optional', ''],
  ])('%j', (body, severity, notes) => {
    expect(splitSeverity(body)).toEqual({ severity, notes });
  });
});
