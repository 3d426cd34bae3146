import type { BackupStatus } from '../vaultBridge';

export type TileTone = 'good' | 'warn' | 'bad' | 'neutral';

export interface Tile {
  label: string;
  value: string;
  tone: TileTone;
}

/** The four status tiles of the backup section. */
export function backupTiles(status: Pick<BackupStatus, 'enabled' | 'lastSyncLabel' | 'pendingRetryCount' | 'conflictCopyCount'>): Tile[] {
  const count = (label: string, n: number): Tile => ({ label, value: String(n), tone: n > 0 ? 'bad' : 'neutral' });
  return [
    { label: '状态', value: status.enabled ? '已启用' : '未启用', tone: status.enabled ? 'good' : 'neutral' },
    {
      label: '上次同步',
      value: status.lastSyncLabel ?? '从未',
      tone: status.lastSyncLabel ? 'warn' : 'neutral',
    },
    count('待重试', status.pendingRetryCount),
    count('冲突副本', status.conflictCopyCount),
  ];
}
