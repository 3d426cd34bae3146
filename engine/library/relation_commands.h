// SPDX-License-Identifier: MIT
#pragma once

namespace brimvale {
class Engine;
}

namespace brimvale::commands {
class CommandTable;

// persistRelations, getRelatedForPage, resolveUnresolvedRelation,
// discardUnresolvedRelation, confirmRelation, rejectRelation, mergePageInto,
// splitPageFromMerge (answer shapes at the top of relation_commands.cpp).
void registerRelationCommands(CommandTable& table, Engine& engine);

} // namespace brimvale::commands
