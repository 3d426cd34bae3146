// SPDX-License-Identifier: MIT
#include "commands/secret_commands.h"

#include "commands/command_table.h"
#include "commands/engine.h"
#include "core/secret_store.h"

namespace brimvale::commands {

using json::Json;

// Offers stored secrets as commands on two levels. The store_secret, load_secret and delete_secret
// handlers pass the caller's key name to the secret store, while the others go through the
// keychain client, which chooses the entry itself. Handlers capture the engine by reference, so it
// must outlive the table's use. A missing or mistyped argument throws before the store is called,
// and commands with nothing to report answer null.
void registerSecretCommands(CommandTable& table, Engine& engine) {
    table.add("store_secret", [&engine](const Json& args, const CallContext&) {
        const Json& inner = requireObject(args, "args");
        // requireString returns a reference into the const args, so the value is copied for the
        // store; its text is passed on undecoded.
        engine.secrets().storeSecret(requireString(inner, "key"), std::string(requireString(inner, "value_b64")));
        return Json(nullptr);
    });
    table.add("load_secret", [&engine](const Json& args, const CallContext&) {
        auto value = engine.secrets().loadSecret(requireString(args, "key"));
        return Json{{"value_b64", value ? Json(*value) : Json(nullptr)}};
    });
    table.add("delete_secret", [&engine](const Json& args, const CallContext&) {
        engine.secrets().deleteSecret(requireString(args, "key"));
        return Json(nullptr);
    });

    table.add("storeByokKey", [&engine](const Json& args, const CallContext&) {
        engine.keychain().storeByokKey(std::string(requireString(args, "apiKey")));
        return Json(nullptr);
    });
    // Arguments are ignored. An absent key answers with a bare null, where load_secret wraps the
    // null in an object.
    table.add("loadByokKey", [&engine](const Json&, const CallContext&) {
        auto key = engine.keychain().loadByokKey();
        return key ? Json(*key) : Json(nullptr);
    });
    table.add("clearByokKey", [&engine](const Json&, const CallContext&) {
        engine.keychain().clearByokKey();
        return Json(nullptr);
    });
    // Only a yes or no goes back to the caller, not the key.
    table.add("hasByokKeyMarker",
              [&engine](const Json&, const CallContext&) { return Json(engine.keychain().hasByokKeyMarker()); });

    // The master key itself is loaded and stored only inside the engine's
    // vault flows; the page may only ask whether it is cached, or drop it.
    table.add("hasWrappedKeyMarker",
              [&engine](const Json&, const CallContext&) { return Json(engine.keychain().hasWrappedKeyMarker()); });
    table.add("clearWrappedKey", [&engine](const Json&, const CallContext&) {
        engine.keychain().clearWrappedKey();
        return Json(nullptr);
    });
    table.add("migrateLegacyKeychainToCurrentAccount", [&engine](const Json&, const CallContext&) {
        engine.keychain().migrateLegacyKeychainToCurrentAccount();
        return Json(nullptr);
    });
}

} // namespace brimvale::commands
