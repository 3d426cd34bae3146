// SPDX-License-Identifier: MIT
#pragma once

namespace brimvale {
class Engine;
}

namespace brimvale::commands {
class CommandTable;

// The host's three credential-store commands (store_secret, load_secret,
// delete_secret) and the client operations on top of them.
void registerSecretCommands(CommandTable& table, Engine& engine);

} // namespace brimvale::commands
