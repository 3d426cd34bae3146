// SPDX-License-Identifier: MIT
#include "backup/sign_out_commands.h"

#include "commands/account_session.h"
#include "commands/command_table.h"
#include "commands/engine.h"
#include "library/library_commands.h"
#include "library/relocation_commands.h"
#include "library/manifest.h"
#include "support/log.h"
#include "sync/library_scan.h"
#include "sync/sync_files.h"

namespace brimvale::commands {

using json::Json;

namespace {

// Answers the sign-out dialog's questions and carries out the sign-out itself. The check compares
// the library on disk with the fingerprints of the last push and reads the backup settings for
// signs of a cloud copy. A sign-out with wipe first settles sync, then removes the account's data
// and finally ends the session. That order matters, because the last push needs the library that
// the wipe deletes.
bool backupEnabled(Engine& engine) {
    const Json settings = engine.settings().getSettings();
    const auto backup = settings.find("backup");
    return backup != settings.end() && backup->is_object() && backup->value("enabled", false) == true;
}

// Having backup switched on is not enough: lastBackupAt must also be a non-empty string. A
// missing, null or numeric value counts as never backed up.
bool hasCloudCopy(Engine& engine) {
    const Json settings = engine.settings().getSettings();
    const auto backup = settings.find("backup");
    if (backup == settings.end() || !backup->is_object()) return false;
    const auto last = backup->find("lastBackupAt");
    return backup->value("enabled", false) == true && last != backup->end() && last->is_string() &&
           !last->get_ref<const std::string&>().empty();
}

} // namespace

int unsentEntryCount(Engine& engine) {
    const auto library = currentLibrary(engine);
    const Json manifest = library::loadManifest(library);
    // Read for the library id in the manifest; an absent id is passed as an empty string.
    const auto snapshot = sync::readPushSnapshot(library.path, manifest.value("libraryId", std::string()));
    const auto scanned = sync::scanLibrary(library.path);
    int count = 0;
    for (const auto* records : {&scanned.view.pages, &scanned.view.trash})
        for (const auto& [id, record] : *records) {
            // Without a record of an earlier push there is nothing to compare with, so each entry
            // counts.
            if (!snapshot) {
                ++count;
                continue;
            }
            const auto sent = snapshot->fingerprints.find(id);
            // An entry counts if it was never sent or has changed since. With three entries, one
            // sent and unchanged, one edited and one new, the result is 2.
            if (sent == snapshot->fingerprints.end() || sent->second != vault::fingerprintOf(record)) ++count;
        }
    return count;
}

void settleSyncBeforeWipe(Engine& engine) {
    try {
        // Stopped even when backup is off. The two steps have separate try blocks, so a failure
        // here does not prevent the last push.
        engine.commands().dispatch("stopSyncScheduler", Json::object());
    } catch (const std::exception& e) {
        log::line("[wipe]", std::string("stopping sync: ") + e.what());
    }
    if (!backupEnabled(engine)) return;
    try {
        // Waits for a run in progress, then pushes what is left.
        engine.commands().dispatch("runSync", Json{{"force", true}});
    } catch (const std::exception& e) {
        log::line("[wipe]", std::string("last sync: ") + e.what());
    }
}

void registerSignOutCommands(CommandTable& table, Engine& engine) {
    table.add("signOut", [&engine](const Json& args, const CallContext&) -> Json {
        bool removed = false;
        // Without a non-empty account id there is nothing to wipe, and a request with wipe set
        // simply ends the session.
        if (const auto accountId = engine.account().get();
            optionalBool(args, "wipe", false) && accountId && !accountId->empty()) {
            settleSyncBeforeWipe(engine);
            wipeAccountData(engine, *accountId);
            removed = true;
        }
        // Told whether the data was removed, and called last because the wipe still needs the
        // account.
        endSession(engine, removed);
        return nullptr;
    });

    table.add("signOutCheck", [&engine](const Json&, const CallContext&) -> Json {
        int pending = 0;
        try {
            pending = unsentEntryCount(engine);
        } catch (const std::exception& e) {
            // The failure is logged and pending keeps its 0, so the dialog still gets an answer.
            log::line("[account]", std::string("counting unsent entries: ") + e.what());
        }
        return Json{{"hasCloudCopy", hasCloudCopy(engine)}, {"pendingChangeCount", pending}};
    });
}

} // namespace brimvale::commands
