// SPDX-License-Identifier: MIT
#include "commands/engine.h"

#include "testing/memory_secret_store.h"
#include "testing/temp_dir.h"
#include "testing/test_server.h"

#include <gtest/gtest.h>
#include <sodium.h>

#include <cstdlib>
#include <filesystem>

namespace brimvale {
namespace {

using json::Json;

// A scripted account service: one user, tokens handed out at sign-in.
class EngineCommandsTest : public ::testing::Test {
protected:
    // Routes are in place before the server starts, and the engine comes last because it needs the
    // server's URL. Login accepts a single password, register always answers 201, and both hand
    // out the access token A1, the only one the me route accepts.
    void SetUp() override {
        auto& s = server.server();
        s.Post("/api/auth/login", [this](const httplib::Request& req, httplib::Response& res) {
            lastBody = req.body;
            lastAuthorization = req.get_header_value("Authorization");
            const auto body = json::parse(req.body);
            // A body that does not parse is tested first, so it gets the 401 as well and is never
            // dereferenced.
            if (!body || (*body)["password"] != "Correct-horse-1") {
                res.status = 401;
                res.set_content(R"({"detail":"邮箱或密码错误"})", "application/json");
                return;
            }
            res.set_content(R"({"access_token":"A1","refresh_token":"R1","token_type":"bearer"})", "application/json");
        });
        s.Post("/api/auth/register", [this](const httplib::Request& req, httplib::Response& res) {
            lastBody = req.body;
            res.status = 201;
            res.set_content(R"({"access_token":"A1","refresh_token":"R1"})", "application/json");
        });
        s.Get("/api/auth/me", [](const httplib::Request& req, httplib::Response& res) {
            if (req.get_header_value("Authorization") != "Bearer A1") {
                res.status = 401;
                return;
            }
            res.set_content(R"({"id":"u-42","email":"a@b.c","created_at":"2026-01-01T00:00:00.000Z"})", "application/json");
        });
        server.start();
        engine = std::make_unique<Engine>(EngineConfig{dir.path() + "/data", server.url()}, secrets);
    }

    // Goes through invoke, so a failing command comes back as an ok:false object and tests can
    // inspect its error without catching anything.
    Json run(const std::string& name, const Json& args = Json::object()) {
        return engine->commands().invoke(name, args);
    }

    // Order matters: members are destroyed in reverse, so the engine goes before the secret store
    // it refers to, and before the server and the folder that holds its data.
    testing::TempDir dir;
    testing::TestServer server;
    testing::MemorySecretStore secrets;
    std::unique_ptr<Engine> engine;
    std::string lastBody, lastAuthorization;
};

TEST_F(EngineCommandsTest, SignInKeepsTokensAwayFromThePage) {
    EXPECT_EQ(run("signIn", {{"email", "a@b.c"}, {"password", "Correct-horse-1"}}), (Json{{"ok", true}, {"result", nullptr}}));
    EXPECT_EQ(lastBody, R"({"email":"a@b.c","password":"Correct-horse-1"})");
    // The login request must carry no Authorization header; the scripted route records an absent
    // one as empty text.
    EXPECT_EQ(lastAuthorization, "");
    EXPECT_EQ(engine->tokens().accessToken(), "A1");
    EXPECT_EQ(engine->tokens().refreshToken(), "R1");
    EXPECT_EQ(run("currentUser")["result"]["id"], "u-42");
    EXPECT_EQ(run("boot")["result"]["stage"], "ready");
    // The id is the one the scripted me route serves.
    EXPECT_EQ(engine->account().get(), "u-42");
}

TEST_F(EngineCommandsTest, WrongPasswordIsNotSignedInForTheView) {
    const Json outcome = run("signIn", {{"email", "a@b.c"}, {"password", "nope"}});
    EXPECT_EQ(outcome["error"]["name"], "ApiException");
    EXPECT_EQ(outcome["error"]["status"], 401);
    // The scripted service sent another text with its 401; the caller sees this wording in its
    // place.
    EXPECT_EQ(outcome["error"]["detail"], "未登录");
    EXPECT_FALSE(engine->tokens().hasAccessToken());
    // The missing password is reported as an argument error, not as a failed sign-in.
    EXPECT_EQ(run("signIn", {{"email", "a@b.c"}})["error"]["name"], "InvalidArgument");
}

TEST_F(EngineCommandsTest, RegisterLeavesOutAnEmptyNickname) {
    run("register", {{"email", "n@b.c"}, {"password", "Pw-123456789"}, {"nickname", ""}});
    // Compared as raw text: an empty nickname must leave no member behind, not even an empty
    // string or null.
    EXPECT_EQ(lastBody, R"({"email":"n@b.c","password":"Pw-123456789"})");
    run("register", {{"email", "n@b.c"}, {"password", "Pw-123456789"}, {"nickname", "小明"}});
    EXPECT_EQ(lastBody, R"({"email":"n@b.c","password":"Pw-123456789","nickname":"小明"})");
    // Registering signs the user in as well: the tokens from the 201 response are stored without a
    // separate signIn.
    EXPECT_EQ(engine->tokens().accessToken(), "A1");
}

TEST_F(EngineCommandsTest, SettingsAndSecretCommandsActForTheCurrentAccount) {
    run("signIn", {{"email", "a@b.c"}, {"password", "Correct-horse-1"}});
    // After boot the current account is u-42, and the key entry checked further down carries that
    // id in its name.
    run("boot");
    const std::string picked = dir.path() + "/picked";
    std::filesystem::create_directories(picked);
    // Stands in for the host's folder dialog; setLibraryPath refuses a new custom folder that was
    // not allowed this way.
    engine->allowPickedFolder(picked);
    EXPECT_EQ(run("setLibraryPath", {{"path", picked}})["result"]["libraryPath"], picked);
    EXPECT_EQ(run("updateLlmSettings", {{"mode", "byok"}})["result"]["llm"]["mode"], "byok");
    EXPECT_EQ(run("getSettings")["result"]["libraryPath"], picked);
    EXPECT_EQ(run("updateBackupSettings", {{"enabled", true}})["result"]["backup"]["enabled"], true);

    EXPECT_EQ(run("hasByokKeyMarker")["result"], false);
    run("storeByokKey", {{"apiKey", "sk-x"}});
    // Reads the store directly to pin the entry name, the prefix "byok-key:" followed by the
    // account id.
    EXPECT_EQ(secrets.entries.at("byok-key:u-42"), "sk-x");
    EXPECT_EQ(run("hasByokKeyMarker")["result"], true);
    EXPECT_EQ(run("loadByokKey")["result"], "sk-x");
    run("clearByokKey");
    EXPECT_EQ(run("loadByokKey")["result"], nullptr);

    // store_secret takes its fields one level down, under "args", while load_secret and
    // delete_secret take them at the top level.
    EXPECT_EQ(run("store_secret", {{"args", {{"key", "backup-mk:u-42"}, {"value_b64", "AAEC"}}}})["ok"], true);
    EXPECT_EQ(run("load_secret", {{"key", "backup-mk:u-42"}})["result"], (Json{{"value_b64", "AAEC"}}));
    // A permitted name with nothing stored is not an error: the result is still an object, with
    // null as its value.
    EXPECT_EQ(run("load_secret", {{"key", "byok-key:nobody"}})["result"], (Json{{"value_b64", nullptr}}));
    // The prefix alone is refused, since an account part has to follow the colon.
    EXPECT_EQ(run("delete_secret", {{"key", "backup-mk:"}})["error"]["message"], "keychain key not allowed: backup-mk:");
    // Fails at requireObject before the key is looked at, because the arguments lack the "args"
    // object.
    EXPECT_EQ(run("store_secret", {{"key", "backup-mk"}})["error"]["name"], "InvalidArgument");
}

// The me route rejects the token "stale" because it is not A1, and the refresh route added here
// answers 401 too, so the session cannot be renewed. The handler that Engine subscribes to
// session-expired then clears the account, which was set by hand above.
TEST_F(EngineCommandsTest, ExpiredSessionClearsTheAccount) {
    engine->tokens().store("stale", "R-stale");
    engine->account().set("u-42");
    server.server().Post("/api/auth/refresh", [](const httplib::Request&, httplib::Response& res) { res.status = 401; });
    const Json outcome = run("currentUser");
    EXPECT_EQ(outcome["error"]["detail"], "登录已过期，请重新登录");
    EXPECT_FALSE(engine->account().get());
    EXPECT_FALSE(engine->tokens().refreshToken());
}

// A fresh process (the death test re-runs the binary) so no earlier test has
// started libsodium already.
TEST(EngineStart, StartsCryptoBeforeAnyCommand) {
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    // The child only constructs an engine and runs no command. sodium_init returns 0 on a first
    // start and -1 on failure, so either one exits with 1 and fails the test. std::exit ends the
    // child without destroying the block's locals.
    EXPECT_EXIT(
        {
            testing::TempDir dir;
            testing::MemorySecretStore secrets;
            Engine engine(EngineConfig{dir.path(), "http://127.0.0.1:9"}, secrets);
            // 1: already started.
            std::exit(sodium_init() == 1 ? 0 : 1);
        },
        ::testing::ExitedWithCode(0), "");
}

} // namespace
} // namespace brimvale
