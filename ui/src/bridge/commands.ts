// Every command name the page sends over the bridge. The host checks its own
// tables against this list, so a name is added here before it is used.

/** Commands answered by the engine's command table. */
export const ENGINE_COMMANDS = [
  'boot',
  'signIn',
  'register',
  'currentUser',
  'getSettings',
  'updateLlmSettings',
  'updateBackupSettings',
  'setLibraryPath',
  'storeByokKey',
  'loadByokKey',
  'clearByokKey',
  'hasByokKeyMarker',
  'getLibraryPath',
  'loadManifest',
  'listPages',
  'listTrash',
  'readPageById',
  'readPageBySlug',
  'findPageBySlug',
  'readTrashPageById',
  'readTrashPageBySlug',
  'createPage',
  'updatePage',
  'softDeletePage',
  'restorePage',
  'purgePage',
  'emptyTrash',
  'cleanupExpiredTrash',
  'saveImageBlob',
  'documentToHtml',
  'htmlToDocument',
  'listGroups',
  'groupTree',
  'createGroup',
  'renameGroup',
  'moveGroup',
  'deleteGroup',
  'setPageGroup',
  'notifyEntryDeleted',
  'refreshEntryMetadata',
  'getRelatedForPage',
  'resolveUnresolvedRelation',
  'discardUnresolvedRelation',
  'mergePageInto',
  'splitPageFromMerge',
  'ingestNewEntry',
  'ingestUrl',
  'runLint',
  'llmCatalog',
  'llmUsage',
  'testLlmConnection',
  'signOut',
  'signOutCheck',
  'relocateLibrary',
  'resetLibraryLocation',
  'defaultLibraryPath',
  'wipeLocalAccountData',
  'exportLocalBackup',
  'importLocalBackup',
] as const;

/** Commands the desktop host answers itself. */
export const HOST_COMMANDS = [
  'open_legal_window',
  'openUrl',
  'appVersion',
  'messageBox',
  'confirmBox',
  'openDialog',
  'saveDialog',
  'localFileUrl',
  'serviceBaseUrl',
] as const;

export type EngineCommand = (typeof ENGINE_COMMANDS)[number];
export type HostCommand = (typeof HOST_COMMANDS)[number];
export type CommandName = EngineCommand | HostCommand;

/** Events the host forwards from the engine. */
export const EVENTS = [
  'pages-changed',
  'session-expired',
  'boot-stage',
  'progress',
  'backup-progress',
  'relocation-progress',
] as const;
export type EventName = (typeof EVENTS)[number];
