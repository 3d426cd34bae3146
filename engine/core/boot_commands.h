// SPDX-License-Identifier: MIT
#pragma once

namespace brimvale {
class Engine;
}

namespace brimvale::commands {
class CommandTable;

// boot: the start-up run; answers {stage, user}.
void registerBootCommands(CommandTable& table, Engine& engine);

} // namespace brimvale::commands
