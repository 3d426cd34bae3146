// SPDX-License-Identifier: MIT
#pragma once

namespace brimvale {
class Engine;
}

namespace brimvale::commands {
class CommandTable;

// listGroups, createGroup, renameGroup, moveGroup, deleteGroup,
// setPageGroup, groupTree (answer shapes at the top of group_commands.cpp).
void registerGroupCommands(CommandTable& table, Engine& engine);

} // namespace brimvale::commands
