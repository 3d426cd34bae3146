// SPDX-License-Identifier: MIT
#pragma once

namespace brimvale {
class Engine;
}

namespace brimvale::commands {
class CommandTable;

// generateRecoveryPhrase and verifyWrap. Keys never cross the bridge:
// verifyWrap takes the credential and reads the salt and wraps itself.
void registerVaultCommands(CommandTable& table, Engine& engine);

} // namespace brimvale::commands
