// SPDX-License-Identifier: MIT
#pragma once

namespace brimvale {
class Engine;
}

namespace brimvale::commands {
class CommandTable;

// getSettings, updateLlmSettings, updateBackupSettings, setLibraryPath.
void registerSettingsCommands(CommandTable& table, Engine& engine);

} // namespace brimvale::commands
