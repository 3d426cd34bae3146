// SPDX-License-Identifier: MIT
#include "backup/backup_commands.h"

#include "backup/library_backup.h"
#include "commands/command_table.h"
#include "commands/engine.h"
#include "library/library_commands.h"
#include "support/errors.h"

namespace brimvale::commands {

using json::Json;

namespace {

// Puts backup export and import into the command table. Both handlers check the picked path before
// they look up the library, then pass it on with a callback that sends stage names as events
// tagged with the call's id. The callback and the handlers hold the engine by reference, so it
// must outlive them.
backup::BackupProgress progressFor(Engine& engine, const CallContext& call) {
    return [&engine, callId = call.callId](const std::string& stage) {
        engine.events().emit("backup-progress", Json{{"callId", callId}, {"stage", stage}});
    };
}

// The backup file must be one the user chose in the host's dialog this run:
// otherwise a script in the page could write a .zip anywhere, or read one.
std::string pickedBackupPath(Engine& engine, const Json& args) {
    std::string path = requireString(args, "path");
    if (!engine.pickedFiles().allows(path)) throw Error("Forbidden", "请通过对话框选择备份文件");
    return path;
}

} // namespace

void registerBackupCommands(CommandTable& table, Engine& engine) {
    table.add("exportLocalBackup", [&engine](const Json& args, const CallContext& call) -> Json {
        const std::string path = pickedBackupPath(engine, args);
        const auto library = currentLibrary(engine);
        // Without a hint the backup is sealed under the user id "local".
        const std::string userId = library.userIdHint.empty() ? "local" : library.userIdHint;
        // A missing password becomes an empty one, which the export refuses with its own message.
        return backup::exportLocalBackup(library, optionalString(args, "password").value_or(""), userId, path,
                                         progressFor(engine, call));
    });
    table.add("importLocalBackup", [&engine](const Json& args, const CallContext& call) -> Json {
        const std::string path = pickedBackupPath(engine, args);
        const auto library = currentLibrary(engine);
        Json answer =
            backup::importLocalBackup(library, path, optionalString(args, "password").value_or(""),
                                      optionalBool(args, "replace", false), progressFor(engine, call));
        // A preview changed nothing in the library, so pages are told to reload just after an
        // import with replace.
        if (!answer.contains("preview")) engine.events().emit("pages-changed", Json{{"reason", "updated"}});
        return answer;
    });
}

} // namespace brimvale::commands
