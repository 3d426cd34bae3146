// SPDX-License-Identifier: MIT
#pragma once

namespace brimvale {
class Engine;
}

namespace brimvale::commands {
class CommandTable;

// exportLocalBackup {path, password} and importLocalBackup {path, password,
// replace}; both send "backup-progress" {callId, stage} while they work.
void registerBackupCommands(CommandTable& table, Engine& engine);

} // namespace brimvale::commands
