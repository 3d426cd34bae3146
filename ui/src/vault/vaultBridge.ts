// Typed calls for recovery set-up, sync and restore. The engine reads and
// writes keys itself: nothing here ever carries a key back to the page.
import { invoke, onEvent } from '../bridge';

export interface Snapshot {
  id: string;
  createdAt: string;
  sizeBytes: number;
  libraryId: string;
}

export interface SyncReport {
  pulledBase: boolean;
  pulledChangesets: number;
  merged: boolean;
  conflictCopies: number;
  mediaPending: number;
  pushed: 'none' | 'base' | 'changeset';
  pushThrottled: boolean;
  finishedAt: string;
  pushedEntries: number;
  mediaUploaded: number;
  mediaDownloaded: number;
}

export interface SetupResult {
  enabled: true;
  adoptedLibraryId: string | null;
  initialSync: SyncReport | null;
  initialSyncError: string | null;
  saltRegistered: boolean;
}

export interface BackupStatus {
  enabled: boolean;
  hasSalt: boolean;
  lastBackupAt: string | null;
  lastSyncLabel: string | null;
  pendingRetryCount: number;
  conflictCopyCount: number;
  hasMasterKey: boolean;
  hasPasswordWrap: boolean;
  showPasswordRecovery: boolean;
}

export interface RestoreInfo {
  userId: string;
  syncBase: { id: string; libraryId: string } | null;
  snapshots: Snapshot[];
  localPageCount: number;
}

export interface RestoreResult {
  source: 'sync' | 'snapshot';
  libraryId: string;
  initialSync: SyncReport | null;
  initialSyncError: string | null;
  conflictCopies: number;
}

export type RestoreCredential = { password: string } | { phrase: string[] };

export const generateRecoveryPhrase = () => invoke<string[]>('generateRecoveryPhrase');
export const listCloudSnapshots = () => invoke<Snapshot[]>('listCloudSnapshots');
export const setupRecoveryCredentials = (password: string, words: string[]) =>
  invoke<SetupResult>('setupRecoveryCredentials', { password, words });
export const syncNow = () => invoke<{ success: boolean; message: string }>('syncNow');
export const backupStatus = () => invoke<BackupStatus>('backupStatus');
export const disableBackup = () => invoke<{ message: string }>('disableBackup');
export const enablePasswordRecovery = (password: string) =>
  invoke<{ message: string }>('enablePasswordRecovery', { password });
export const restoreInfo = () => invoke<RestoreInfo>('restoreInfo');
export const restoreFromCloud = (credential: RestoreCredential, snapshotId?: string) =>
  invoke<RestoreResult>('restoreFromCloud', snapshotId ? { ...credential, snapshotId } : { ...credential });

export const onSyncFinished = (handler: (detail: unknown) => void) => onEvent('sync-finished', handler);
