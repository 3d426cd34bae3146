// SPDX-License-Identifier: MIT
#include "core/boot_commands.h"

#include "commands/command_table.h"
#include "commands/engine.h"
#include "core/boot.h"

namespace brimvale::commands {

// Adds the "boot" command; its handler ignores the arguments and holds the engine by reference, so
// the engine must outlive it.
void registerBootCommands(CommandTable& table, Engine& engine) {
    table.add("boot",
              [&engine](const json::Json&, const CallContext&) { return core::runBoot(engine).toJson(); });
}

} // namespace brimvale::commands
