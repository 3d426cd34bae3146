// SPDX-License-Identifier: MIT
#include "commands/auth_commands.h"

#include "commands/account_session.h"
#include "commands/command_table.h"
#include "commands/engine.h"
#include "support/errors.h"

namespace brimvale::commands {

using json::Json;

namespace {

// Both sign-in and registration answer with the two tokens; only they are
// kept, and they never go back to the page.
void storeTokensFrom(Engine& engine, const std::optional<Json>& answer) {
    if (!answer || !answer->is_object() || !(*answer).value("access_token", Json()).is_string() ||
        !(*answer).value("refresh_token", Json()).is_string())
        throw Error("Error", "服务返回的登录信息无效");
    engine.tokens().store((*answer)["access_token"].get<std::string>(),
                          (*answer)["refresh_token"].get<std::string>());
    // Whoever was signed in before is gone; the boot run that follows makes
    // the new account current.
    forgetAccount(engine);
}

} // namespace

void registerAuthCommands(CommandTable& table, Engine& engine) {
    table.add("signIn", [&engine](const Json& args, const CallContext&) {
        core::ApiOptions options;
        options.method = "POST";
        options.noAuth = true;
        options.body =
            Json{{"email", requireString(args, "email")}, {"password", requireString(args, "password")}};
        storeTokensFrom(engine, engine.api().apiRequest("/api/auth/login", options));
        return Json(nullptr);
    });

    table.add("register", [&engine](const Json& args, const CallContext&) {
        Json body =
            Json{{"email", requireString(args, "email")}, {"password", requireString(args, "password")}};
        if (const auto nickname = optionalString(args, "nickname"); nickname && !nickname->empty())
            body["nickname"] = *nickname;
        core::ApiOptions options;
        options.method = "POST";
        options.noAuth = true;
        options.body = std::move(body);
        storeTokensFrom(engine, engine.api().apiRequest("/api/auth/register", options));
        return Json(nullptr);
    });

    table.add("currentUser", [&engine](const Json&, const CallContext&) {
        auto user = engine.api().apiRequest("/api/auth/me");
        return user ? *user : Json(nullptr);
    });
}

} // namespace brimvale::commands
