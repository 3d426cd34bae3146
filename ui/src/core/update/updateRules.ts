// How an offered update is classified: the service's minimum version, the
// severity word the release notes may start with, and the version numbers.

export type UpdateLevel = 'mandatory' | 'patch' | 'optional';

export interface SplitNotes {
  severity: string;
  notes: string;
}

const SEVERITY_PREFIX = /^\[severity:(\w+)\]\s*/;

/** Takes a leading "[severity:word]" off the release notes. */
export function splitSeverity(body: string | null | undefined): SplitNotes {
  const text = body ?? '';
  const match = SEVERITY_PREFIX.exec(text);
  if (!match) return { severity: 'optional', notes: text };
  return { severity: match[1], notes: text.slice(match[0].length) };
}

function numberParts(version: string, count: number): number[] {
  const parts = version.split('.');
  const out: number[] = [];
  for (let i = 0; i < count; i++) {
    const value = Number.parseInt(parts[i] ?? '', 10);
    out.push(Number.isNaN(value) ? 0 : value);
  }
  return out;
}

/** Negative, zero or positive as `a` is below, equal to or above `b` (major, minor, patch). */
export function compareVersions(a: string, b: string): number {
  const pa = numberParts(a, 3);
  const pb = numberParts(b, 3);
  for (let i = 0; i < 3; i++) if (pa[i] !== pb[i]) return pa[i] < pb[i] ? -1 : 1;
  return 0;
}

/** Same major and minor number; the patch number is not looked at. */
export function sameMinor(a: string, b: string): boolean {
  const pa = numberParts(a, 2);
  const pb = numberParts(b, 2);
  return pa[0] === pb[0] && pa[1] === pb[1];
}

export interface LevelInput {
  running: string;
  offered: string;
  severity: string;
  /** The service's `min_supported_version`; nothing when no configuration came back. */
  minSupported?: string | null;
}

export function updateLevel({ running, offered, severity, minSupported }: LevelInput): UpdateLevel {
  if (typeof minSupported === 'string' && compareVersions(running, minSupported) < 0) return 'mandatory';
  if (severity === 'mandatory') return 'mandatory';
  if (sameMinor(offered, running)) return 'patch';
  return 'optional';
}
