// SPDX-License-Identifier: MIT
#include "commands/settings_commands.h"

#include "commands/command_table.h"
#include "commands/account_session.h"
#include "commands/engine.h"
#include "library/library_commands.h"

namespace brimvale::commands {

using json::Json;

void registerSettingsCommands(CommandTable& table, Engine& engine) {
    table.add("getSettings",
              [&engine](const Json&, const CallContext&) { return engine.settings().getSettings(); });

    // The arguments are the partial sub-record itself: {"mode": "byok", ...}.
    table.add("updateLlmSettings", [&engine](const Json& args, const CallContext&) {
        return engine.settings().updateLlmSettings(args);
    });

    table.add("updateBackupSettings", [&engine](const Json& args, const CallContext&) {
        return engine.settings().updateBackupSettings(args);
    });

    // Only the default location or a folder the user picked in the host's
    // folder dialog: the page alone cannot point the library (and the image
    // scope that follows it) at any other folder.
    table.add("setLibraryPath", [&engine](const Json& args, const CallContext&) {
        auto location = libraryLocationOf(engine);
        const auto accepted =
            library::acceptLibraryPath(optionalString(args, "path"), location, engine.pickedFolders());
        Json record = engine.settings().setLibraryPath(accepted);
        announceLibraryPath(engine);
        return record;
    });
}

} // namespace brimvale::commands
