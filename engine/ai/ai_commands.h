// SPDX-License-Identifier: MIT
#pragma once

namespace brimvale {
class Engine;
}

namespace brimvale::commands {
class CommandTable;

// ingestNewEntry, ingestUrl, refreshEntryMetadata, notifyEntryDeleted,
// runLint, llmCatalog, llmUsage and testLlmConnection.
void registerAiCommands(CommandTable& table, Engine& engine);

} // namespace brimvale::commands
