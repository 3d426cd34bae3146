// SPDX-License-Identifier: MIT
#pragma once

namespace brimvale {
class Engine;
}

namespace brimvale::commands {
class CommandTable;

// runSync, syncNow, backupStatus, disableBackup, enablePasswordRecovery,
// setupRecoveryCredentials, restoreInfo, restoreFromCloud,
// listCloudSnapshots, pendingRetryCount, conflictCopyCount,
// startSyncScheduler, stopSyncScheduler. The scheduler also starts when the
// boot run ends "ready" and stops when the session expires.
void registerSyncCommands(CommandTable& table, Engine& engine);

} // namespace brimvale::commands
