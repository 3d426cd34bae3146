// SPDX-License-Identifier: MIT
#include "commands/account_session.h"

#include "commands/engine.h"
#include "library/library_commands.h"
#include "library/library_location.h"

namespace brimvale::commands {

using json::Json;

// Takes the engine from a signed-in account to none and tells listeners which library folder is
// current. endSession works outwards in: the service first, while the refresh token is still there
// to send, then the tokens, the API key and the hint, and forgetAccount last. That clears the
// account before announcing, so the announced path is null.
void forgetAccount(Engine& engine) {
    engine.account().clear();
    engine.settings().resetSession();
    announceLibraryPath(engine);
}

void endSession(Engine& engine, bool localCopyRemoved) {
    try {
        core::ApiOptions options;
        options.method = "POST";
        options.connectTimeoutSeconds = 5;
        // The service revokes the refresh token it is given, too.
        const auto refresh = engine.tokens().refreshToken();
        options.body = refresh ? Json{{"refresh_token", *refresh}} : Json::object();
        engine.api().apiRequest("/api/auth/logout", options);
    } catch (const std::exception&) {
    }
    engine.tokens().clear();
    if (!localCopyRemoved) engine.settings().clearInMemoryApiKey();
    // Runs while the account id is still set; forgetAccount clears that at the end.
    engine.keychain().clearByokKey();
    try {
        engine.kv().remove(library::kUserIdHintKey);
    } catch (const std::exception&) {
    }
    forgetAccount(engine);
}

void announceLibraryPath(Engine& engine) {
    Json path = nullptr;
    if (engine.account().get()) {
        try {
            path = libraryLocationOf(engine).getLibraryPath();
        } catch (const std::exception&) {
        }
    }
    // Sent even when the lookup threw, with a null path.
    engine.events().emit(kLibraryPathChangedEvent, Json{{"path", path}});
}

} // namespace brimvale::commands
