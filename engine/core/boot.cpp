// SPDX-License-Identifier: MIT
#include "core/boot.h"

#include "commands/account_session.h"
#include "commands/engine.h"
#include "library/account_library_claim.h"
#include "library/entry_store.h"
#include "library/library_commands.h"
#include "library/library_recovery.h"
#include "library/manifest.h"
#include "support/log.h"

namespace brimvale::core {

using json::Json;

namespace {

bool truthyString(const Json& value) {
    return value.is_string() && !value.get_ref<const std::string&>().empty();
}

long long counter(const Json& manifest, const char* key) {
    const auto it = manifest.find(key);
    return it != manifest.end() && it->is_number() ? static_cast<long long>(it->get<double>()) : 0;
}

// A cloud backup exists when the settings know its salt or the service
// reports one; an unanswered query counts as none.
bool cloudBackupExists(Engine& engine) {
    const Json settings = engine.settings().getSettings();
    if (settings.contains("backup") && settings["backup"].is_object() &&
        settings["backup"].contains("salt") && truthyString(settings["backup"]["salt"]))
        return true;
    try {
        const auto answer = engine.api().apiRequest("/api/backup/library/salt");
        return answer && answer->is_object() && answer->contains("salt") && truthyString((*answer)["salt"]);
    } catch (const std::exception&) {
        return false;
    }
}

} // namespace

Json BootResult::toJson() const {
    Json out = Json::object();
    out["stage"] = stage;
    out["user"] = user;
    return out;
}

BootResult runBoot(Engine& engine) {
    // A boot run is the page starting afresh: nothing of the account of an
    // earlier run stays (its id, its API key in memory).
    commands::forgetAccount(engine);
    if (!engine.tokens().hasAccessToken()) return {"login", nullptr};

    std::optional<Json> user;
    try {
        user = engine.api().apiRequest("/api/auth/me");
    } catch (const std::exception&) {
        return {"login", nullptr};
    }
    if (!user || !user->is_object() || !user->contains("id")) return {"login", nullptr};
    const Json& idField = (*user)["id"];
    const std::string accountId =
        idField.is_string() ? idField.get<std::string>() : json::toCompactText(idField);
    engine.account().set(accountId);

    auto location = commands::libraryLocationOf(engine);
    location.setUserIdHint(accountId);
    try {
        library::initAccountLibrary(
            accountId, location, [&engine] { engine.settings().migrateSettings(); },
            [&engine] { engine.keychain().migrateLegacyKeychainToCurrentAccount(); });
    } catch (const std::exception& error) {
        log::line("[account]", std::string("library claim failed: ") + error.what());
    }

    // The page shows its "preparing the library" spinner from here on.
    engine.events().emit("boot-stage", Json{{"stage", "storage"}});

    try {
        engine.settings().moveApiKeyToCredentialStore();
    } catch (const std::exception&) {
    }
    try {
        const Json settings = engine.settings().getSettings();
        if (settings.contains("backup") && settings["backup"].is_object() &&
            settings["backup"].value("dismissedInSession", false) == true)
            engine.settings().updateBackupSettings(Json{{"dismissedInSession", false}});
    } catch (const std::exception&) {
    }

    std::optional<library::LibraryContext> libraryContext;
    try {
        location.initCachedLibraryPath();
        commands::announceLibraryPath(engine);
        libraryContext = commands::currentLibrary(engine);
    } catch (const std::exception& error) {
        log::line("[account]", std::string("library path unavailable: ") + error.what());
    }
    if (libraryContext) {
        try {
            library::recoverLibrary(*libraryContext);
        } catch (const std::exception& error) {
            log::line("[library]", std::string("recovery on open failed: ") + error.what());
        }
        try {
            library::cleanupExpiredTrash(*libraryContext);
        } catch (const std::exception&) {
        }
    }

    // Only an empty library can need a restore: one with entries never asks
    // the service about a backup, and a start waits for no such answer.
    try {
        if (libraryContext) {
            const Json manifest = library::loadManifest(*libraryContext);
            if (counter(manifest, "pageCount") == 0 && counter(manifest, "trashCount") == 0 &&
                cloudBackupExists(engine))
                return {"restore", *user};
        }
    } catch (const std::exception&) {
    }
    // Starts the sync scheduler (its subscriber lives with the sync commands).
    engine.events().emit("boot-ready", Json::object());
    return {"ready", *user};
}

} // namespace brimvale::core
