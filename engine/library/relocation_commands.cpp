// SPDX-License-Identifier: MIT
#include "library/relocation_commands.h"

#include "commands/account_session.h"
#include "commands/command_table.h"
#include "commands/engine.h"
#include "library/library_commands.h"
#include "library/relocation.h"
#include "support/errors.h"

#include <mutex>

namespace brimvale::commands {

using json::Json;

// Exposes relocation, reset and wipe as commands, taking the library location, settings and
// account from the engine. The two commands that change the library path announce it and then send
// "pages-changed", so listeners reload from the new place. The wipe acts on the signed-in account
// alone and goes through wipeAccountData, which can also be called directly.
void wipeAccountData(Engine& engine, const std::string& accountId) {
    auto location = libraryLocationOf(engine);
    library::wipeLocalAccountData({engine.config().dataDir, accountId}, location, engine.kv(),
                                  engine.keychain());
}

void registerRelocationCommands(CommandTable& table, Engine& engine) {
    table.add("relocateLibrary", [&engine](const Json& args, const CallContext& call) -> Json {
        // One relocation at a time, whoever asks.
        static std::mutex running;
        // The mutex is static, so calls share it across the process. A second call is refused at
        // once instead of waiting, and the guard releases it on return or exception.
        std::unique_lock guard(running, std::try_to_lock);
        if (!guard) throw Error("RelocationError", "正在迁移，请稍候");
        auto location = libraryLocationOf(engine);
        const std::string oldPath = currentLibrary(engine).path;
        const Json answer = library::relocateLibrary(
            {requireString(args, "pickedParent"), oldPath}, location, engine.settings(),
            engine.pickedFolders(), [&engine, callId = call.callId](size_t done, size_t total) {
                // The callId lets a listener match progress to its own call.
                engine.events().emit("relocation-progress",
                                     Json{{"callId", callId}, {"done", done}, {"total", total}});
            });
        // Reached only on success; a relocation that throws sends neither event.
        announceLibraryPath(engine);
        engine.events().emit("pages-changed", Json{{"reason", "updated"}});
        return answer;
    });

    // Where "重置为默认" leads: the account's default library folder.
    table.add("defaultLibraryPath", [&engine](const Json&, const CallContext&) -> Json {
        return libraryLocationOf(engine).defaultLibraryPath();
    });

    // Back to the default location; nothing is copied or removed.
    table.add("resetLibraryLocation", [&engine](const Json&, const CallContext&) -> Json {
        // Called for its check alone, before the setting is touched.
        currentLibrary(engine); // signed in
        // Clearing the custom path comes first, so that the refresh of the cached path below works
        // from the default.
        engine.settings().setLibraryPath(std::nullopt);
        auto location = libraryLocationOf(engine);
        try {
            location.initCachedLibraryPath();
        } catch (const std::exception&) {
        }
        announceLibraryPath(engine);
        engine.events().emit("pages-changed", Json{{"reason", "updated"}});
        return Json{{"path", location.getLibraryPath()}};
    });

    table.add("wipeLocalAccountData", [&engine](const Json& args, const CallContext&) -> Json {
        // Only the signed-in account's copy: the page cannot name another.
        const auto accountId = engine.account().get();
        // With nobody signed in, the answer is null and nothing is removed.
        if (!accountId || accountId->empty()) return nullptr;
        // The argument is optional, and a different id throws before anything is deleted.
        if (const auto asked = optionalString(args, "accountId"); asked && *asked != *accountId)
            throw InvalidArgument("accountId is not the signed-in account");
        wipeAccountData(engine, *accountId);
        return nullptr;
    });
}

} // namespace brimvale::commands
