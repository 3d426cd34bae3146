// SPDX-License-Identifier: MIT
#pragma once

#include <string>

namespace brimvale {
class Engine;
}

namespace brimvale::commands {
class CommandTable;

// relocateLibrary {pickedParent} (sends "relocation-progress" {callId, done,
// total}), defaultLibraryPath {}, resetLibraryLocation {}, wipeLocalAccountData
// {accountId?}.
void registerRelocationCommands(CommandTable& table, Engine& engine);

// Removes this computer's copy of the account's data; never fails.
void wipeAccountData(Engine& engine, const std::string& accountId);

} // namespace brimvale::commands
