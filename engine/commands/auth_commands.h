// SPDX-License-Identifier: MIT
#pragma once

namespace brimvale {
class Engine;
}

namespace brimvale::commands {
class CommandTable;

// signIn, register, currentUser.
void registerAuthCommands(CommandTable& table, Engine& engine);

} // namespace brimvale::commands
