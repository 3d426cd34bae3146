// Typed calls of the settings screen.
import { invoke } from '../../bridge';
import type { ExportCounts, ImportCounts, ImportPreview } from './settingsLogic';

export const getLibraryPath = () => invoke<string>('getLibraryPath');
export const defaultLibraryPath = () => invoke<string>('defaultLibraryPath');
export const relocateLibrary = (pickedParent: string) =>
  invoke<{ fileCount: number; newPath: string }>('relocateLibrary', { pickedParent });
export const resetLibraryLocation = () => invoke<{ path: string }>('resetLibraryLocation');

export const exportLocalBackup = (path: string, password: string) =>
  invoke<ExportCounts>('exportLocalBackup', { path, password });
export const previewLocalBackup = (path: string, password: string) =>
  invoke<ImportPreview>('importLocalBackup', { path, password, replace: false });
export const importLocalBackup = (path: string, password: string) =>
  invoke<ImportCounts>('importLocalBackup', { path, password, replace: true });

export interface SignOutCheck {
  hasCloudCopy: boolean;
  pendingChangeCount: number;
}
export const signOutCheck = () => invoke<SignOutCheck>('signOutCheck');
export const signOut = (wipe: boolean) => invoke<null>('signOut', { wipe });
