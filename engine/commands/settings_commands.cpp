// SPDX-License-Identifier: MIT
#include "commands/settings_commands.h"

#include "commands/command_table.h"
#include "commands/engine.h"

namespace brimvale::commands {

using json::Json;

void registerSettingsCommands(CommandTable& table, Engine& engine) {
    table.add("getSettings", [&engine](const Json&, const CallContext&) { return engine.settings().getSettings(); });

    // The arguments are the partial sub-record itself: {"mode": "byok", ...}.
    table.add("updateLlmSettings",
              [&engine](const Json& args, const CallContext&) { return engine.settings().updateLlmSettings(args); });

    table.add("updateBackupSettings", [&engine](const Json& args, const CallContext&) {
        return engine.settings().updateBackupSettings(args);
    });

    table.add("setLibraryPath", [&engine](const Json& args, const CallContext&) {
        return engine.settings().setLibraryPath(optionalString(args, "path"));
    });
}

} // namespace brimvale::commands
