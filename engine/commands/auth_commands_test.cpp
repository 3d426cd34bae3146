// SPDX-License-Identifier: MIT
#include "commands/engine.h"

#include "commands/account_session.h"
#include "testing/memory_secret_store.h"
#include "testing/temp_dir.h"
#include "testing/test_server.h"

#include <gtest/gtest.h>

#include <mutex>

namespace brimvale {
namespace {

using json::Json;

// Two accounts on one scripted service: the password names the account.
class AccountSwitchTest : public ::testing::Test {
  public:
    // Runs a real Engine against a scripted HTTP service and checks that nothing of one account is
    // left for the next. The password becomes the tail of both tokens, and /api/auth/me turns the
    // access token back into the user id, so signing in with "bob" yields T-bob and then the id
    // bob. The tests start with becomeA, then switch, reload or end the session, and look at the
    // settings, tokens, stored secrets and announced folders.
    void SetUp() override {
        auto& s = server.server();
        auto tokens = [](const httplib::Request& req, httplib::Response& res) {
            const auto body = json::parse(req.body);
            const std::string who = body ? body->value("password", std::string()) : std::string();
            res.set_content(Json{{"access_token", "T-" + who}, {"refresh_token", "R-" + who}}.dump(),
                            "application/json");
        };
        s.Post("/api/auth/login", tokens);
        s.Post("/api/auth/register", tokens);
        s.Post("/api/auth/logout", [this](const httplib::Request&, httplib::Response&) { ++logouts; });
        s.Get("/api/auth/me", [](const httplib::Request& req, httplib::Response& res) {
            const std::string auth = req.get_header_value("Authorization");
            if (auth.rfind("Bearer T-", 0) != 0) {
                res.status = 401;
                return;
            }
            // "Bearer T-" has 9 characters, so "Bearer T-alice" gives the id alice.
            res.set_content(Json{{"id", auth.substr(9)}}.dump(), "application/json");
        });
        // Refreshing is refused throughout, so a token the service rejects cannot be quietly
        // replaced during a test.
        s.Post("/api/auth/refresh",
               [](const httplib::Request&, httplib::Response& res) { res.status = 401; });
        s.Get("/api/backup/library/salt",
              [](const httplib::Request&, httplib::Response& res) { res.status = 404; });
        server.start();
        engine = std::make_unique<Engine>(EngineConfig{dir.path(), server.url()}, secrets);
        stopPaths = engine->events().subscribe(commands::kLibraryPathChangedEvent,
                                               [this](const std::string&, const Json& detail) {
                                                   // The callback and the test body share paths, so
                                                   // both take the mutex.
                                                   std::lock_guard lock(mutex);
                                                   paths.push_back(detail["path"]);
                                               });
    }
    // The callback uses mutex and paths, which are declared after engine and so destroyed before
    // it. Unsubscribing here keeps a late event from reaching them.
    void TearDown() override { stopPaths(); }

    Json run(const std::string& name, const Json& args = Json::object()) {
        // invoke reports a failing handler in its outcome instead of throwing, so the check here
        // is what makes a failed command fail the test, with its error in the message.
        const Json outcome = engine->commands().invoke(name, args);
        EXPECT_TRUE(outcome["ok"].get<bool>()) << name << ": " << outcome.dump();
        return outcome["result"];
    }
    void becomeA() {
        // Signing in only stores the tokens and forgets the previous account. The boot run makes
        // alice current, and only then is the key set, so that it belongs to her.
        run("signIn", {{"email", "a@x.y"}, {"password", "alice"}});
        run("boot");
        run("updateLlmSettings", {{"mode", "byok"}, {"apiKey", "sk-alice"}});
        // Proves that the key is there to be lost; without this the later checks for null could
        // pass for no reason.
        ASSERT_EQ(run("getSettings")["llm"]["apiKey"], "sk-alice");
    }

    testing::TempDir dir;
    testing::TestServer server;
    testing::MemorySecretStore secrets;
    // Declared after the folder, the server and the secret store it is built with, so it is
    // destroyed before them.
    std::unique_ptr<Engine> engine;
    std::mutex mutex;
    std::vector<Json> paths;
    EventBus::Unsubscribe stopPaths;
    int logouts = 0;
};

TEST_F(AccountSwitchTest, TheNextAccountNeverSeesTheKeyOfThePreviousOne) {
    struct Case {
        const char* name;
        std::function<void(AccountSwitchTest&)> change;
        // False when the change bypasses the code that calls forgetAccount. The old key is then
        // dropped only by the next boot run, so the check before it is left out.
        bool throughACommand = true;
    };
    const std::vector<Case> cases{
        {"sign-in",
         [](AccountSwitchTest& t) {
             t.run("signIn", {{"email", "b@x.y"}, {"password", "bob"}});
         }},
        {"registration",
         [](AccountSwitchTest& t) {
             t.run("register", {{"email", "b@x.y"}, {"password", "bob"}});
         }},
        {"sign-out then sign-in",
         [](AccountSwitchTest& t) {
             commands::endSession(*t.engine, false);
             t.run("signIn", {{"email", "b@x.y"}, {"password", "bob"}});
         }},
        {"tokens of another account, then a reload",
         [](AccountSwitchTest& t) { t.engine->tokens().store("T-bob", "R-bob"); }, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        becomeA();
        c.change(*this);
        // Before and after the boot run that makes the new account current.
        if (c.throughACommand) {
            EXPECT_EQ(run("getSettings")["llm"]["apiKey"], nullptr);
        }
        EXPECT_EQ(run("boot")["user"]["id"], "bob");
        EXPECT_EQ(engine->account().get().value_or(""), "bob");
        // Both views are checked: the settings as a command returns them, and the key as the
        // engine itself obtains it.
        EXPECT_EQ(run("getSettings")["llm"]["apiKey"], nullptr);
        EXPECT_EQ(engine->settings().getApiKey(), std::nullopt);
        // Signs bob out, so the next case does not start inside his session.
        commands::endSession(*engine, false);
    }
}

TEST_F(AccountSwitchTest, AReloadOfTheSameAccountStartsWithoutTheKeyInMemory) {
    becomeA();
    // The account id does not change here, yet the boot run must drop the key held in memory all
    // the same.
    EXPECT_EQ(run("boot")["user"]["id"], "alice");
    EXPECT_EQ(run("getSettings")["llm"]["apiKey"], nullptr);
    // A key kept in the credential store comes back through it.
    run("storeByokKey", {{"apiKey", "sk-stored"}});
    EXPECT_EQ(engine->settings().getApiKey(), "sk-stored");
}

TEST_F(AccountSwitchTest, SignOutEndsTheSessionAndForgetsTheAccount) {
    becomeA();
    run("storeByokKey", {{"apiKey", "sk-alice"}});
    const std::string library = dir.path() + "/accounts/alice/library";
    {
        // The lock has to be released before endSession, which emits the event whose callback
        // takes this same mutex. A std::mutex cannot be taken twice by one thread.
        std::lock_guard lock(mutex);
        ASSERT_FALSE(paths.empty());
        EXPECT_EQ(paths.back(), library);
    }
    commands::endSession(*engine, false);
    EXPECT_EQ(logouts, 1);
    EXPECT_FALSE(engine->tokens().hasAccessToken());
    EXPECT_FALSE(engine->account().get());
    EXPECT_FALSE(engine->kv().get("brimvale.user_id_hint"));
    EXPECT_EQ(secrets.entries.count("byok-key:alice"), 0u);
    // Passing false for localCopyRemoved means the saved settings must survive the sign-out, with
    // only the key set to null.
    EXPECT_EQ(json::parse(*engine->kv().get("brimvale.settings.alice")).value()["llm"]["apiKey"], nullptr);
    std::lock_guard lock(mutex);
    EXPECT_EQ(paths.back(), nullptr); // no library folder is current any more
}

} // namespace
} // namespace brimvale
