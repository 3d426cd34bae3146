// SPDX-License-Identifier: MIT
#pragma once

#include "support/json_text.h"

namespace brimvale {
class Engine;
}

namespace brimvale::commands {
class CommandTable;

// signOutCheck {} -> {hasCloudCopy, pendingChangeCount}: whether the service
// holds a copy (backup on and synced once) and how many entries differ from
// what this machine last sent, for the sign-out dialog's warning.
// signOut {wipe}: with wipe, this computer's copy of the account is removed
// first (after settleSyncBeforeWipe); then the session ends. Never fails.
void registerSignOutCommands(CommandTable& table, Engine& engine);

// Before this machine's copy is removed: stop the scheduler, let a running
// sync finish and, with backup on, push once more so that nothing unsent is
// lost. Failures are logged; the wipe goes on.
void settleSyncBeforeWipe(Engine& engine);

// Entries (live and in the recycle bin) whose fingerprint differs from the
// last push, or all of them when nothing was ever pushed.
int unsentEntryCount(Engine& engine);

} // namespace brimvale::commands
