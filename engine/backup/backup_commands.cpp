// SPDX-License-Identifier: MIT
#include "backup/backup_commands.h"

#include "backup/library_backup.h"
#include "commands/command_table.h"
#include "commands/engine.h"
#include "library/library_commands.h"

namespace brimvale::commands {

using json::Json;

namespace {

backup::BackupProgress progressFor(Engine& engine, const CallContext& call) {
    return [&engine, callId = call.callId](const std::string& stage) {
        engine.events().emit("backup-progress", Json{{"callId", callId}, {"stage", stage}});
    };
}

} // namespace

void registerBackupCommands(CommandTable& table, Engine& engine) {
    table.add("exportLocalBackup", [&engine](const Json& args, const CallContext& call) -> Json {
        const auto library = currentLibrary(engine);
        const std::string userId = library.userIdHint.empty() ? "local" : library.userIdHint;
        return backup::exportLocalBackup(library, optionalString(args, "password").value_or(""), userId,
                                         requireString(args, "path"), progressFor(engine, call));
    });
    table.add("importLocalBackup", [&engine](const Json& args, const CallContext& call) -> Json {
        const auto library = currentLibrary(engine);
        Json answer = backup::importLocalBackup(
            library, requireString(args, "path"), optionalString(args, "password").value_or(""),
            optionalBool(args, "replace", false), progressFor(engine, call));
        if (!answer.contains("preview")) engine.events().emit("pages-changed", Json{{"reason", "updated"}});
        return answer;
    });
}

} // namespace brimvale::commands
