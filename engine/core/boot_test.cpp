// SPDX-License-Identifier: MIT
#include "core/boot.h"

#include "commands/engine.h"
#include "library/entry_store.h"
#include "library/file_layer.h"
#include "library/library_commands.h"
#include "library/library_location.h"
#include "support/log.h"
#include "testing/memory_secret_store.h"
#include "testing/temp_dir.h"
#include "testing/test_server.h"

#include <gtest/gtest.h>

#include <atomic>

namespace brimvale::core {
namespace {

using json::Json;

// A scripted service: who is signed in, and the account's backup salt.
class BootTest : public ::testing::Test {
  protected:
    void SetUp() override {
        auto& s = server.server();
        // Only the token "good" is signed in. Any other gets a 401, which makes the client try the
        // refresh endpoint below; that one refuses every time, so the session ends.
        s.Get("/api/auth/me", [](const httplib::Request& req, httplib::Response& res) {
            if (req.get_header_value("Authorization") != "Bearer good") {
                res.status = 401;
                return;
            }
            res.set_content(R"({"id":"acct-42","email":"a@b.c"})", "application/json");
        });
        s.Post("/api/auth/refresh",
               [](const httplib::Request&, httplib::Response& res) { res.status = 401; });
        s.Get("/api/backup/library/salt", [this](const httplib::Request&, httplib::Response& res) {
            // Counted before the status is looked at, so failed queries count as well.
            ++saltQueries;
            if (saltStatus != 200) {
                res.status = saltStatus;
                return;
            }
            res.set_content(Json{{"salt", salt}}.dump(), "application/json");
        });
        server.start();
        engine = std::make_unique<Engine>(EngineConfig{dir.path(), server.url()}, secrets);
        // The log sink is shared beyond this fixture, so the earlier one is kept and put back in
        // TearDown.
        previousSink = log::setSink([this](const std::string& line) { logLines.push_back(line); });
        stopStages = engine->events().subscribe("boot-stage", [this](const std::string&, const Json& detail) {
            stages.push_back(detail.value("stage", ""));
        });
    }
    void TearDown() override {
        // The subscriber and the sink both capture this fixture, so they are detached before it is
        // destroyed. The cached library path is reset too, or the next test could start with a
        // path into this one's temporary directory.
        stopStages();
        log::setSink(previousSink);
        library::setCachedLibraryPath("");
    }
    std::string libraryPath() const { return dir.path() + "/accounts/acct-42/library"; }

    testing::TempDir dir;
    testing::MemorySecretStore secrets;
    testing::TestServer server;
    std::unique_ptr<Engine> engine;
    // Null by default, and sent as a JSON null, which does not count as a backup because only a
    // non-empty string does.
    Json salt = nullptr;
    int saltStatus = 200;
    std::atomic<int> saltQueries{0};
    std::vector<std::string> logLines;
    log::Sink previousSink;
    std::vector<std::string> stages;
    EventBus::Unsubscribe stopStages;
};

// Covers two ways to the login stage. With no token, runBoot returns before it sends a request;
// with "bad", the 401 and the refused renewal make apiRequest throw, and runBoot catches that.
// Neither reaches the library or the "storage" stage.
TEST_F(BootTest, GoesToLoginWithoutAWorkingSession) {
    EXPECT_EQ(runBoot(*engine).toJson(), (Json{{"stage", "login"}, {"user", nullptr}}));
    engine->tokens().store("bad", "r");
    EXPECT_EQ(runBoot(*engine).stage, "login");
    EXPECT_FALSE(engine->account().get().has_value());
    EXPECT_FALSE(library::fsExists(libraryPath()));
    EXPECT_TRUE(stages.empty());
}

TEST_F(BootTest, PreparesTheAccountLibraryAndIsReady) {
    engine->tokens().store("good", "r");
    engine->settings().migrateSettings();
    const BootResult result = runBoot(*engine);
    EXPECT_EQ(result.stage, "ready");
    EXPECT_EQ(result.user["email"], "a@b.c");
    EXPECT_EQ(engine->account().get().value(), "acct-42");
    EXPECT_EQ(engine->kv().get("brimvale.user_id_hint").value(), "acct-42");
    EXPECT_EQ(library::getCachedLibraryPath(), libraryPath());
    const Json manifest = json::parse(library::fsReadText(libraryPath() + "/manifest.json").value()).value();
    EXPECT_EQ(manifest["userId"], "acct-42");
    // The new library is empty and the settings know no salt, so the service is asked once; its
    // null salt leads to "ready".
    EXPECT_EQ(saltQueries, 1);
    EXPECT_EQ(stages, std::vector<std::string>{"storage"});
    bool logged = false;
    for (const auto& line : logLines)
        logged = logged || line == "[account] library init: created-fresh (account acct-42)";
    EXPECT_TRUE(logged);
}

TEST_F(BootTest, AsksForARestoreOnlyWhenTheLocalLibraryIsEmpty) {
    engine->tokens().store("good", "r");
    salt = "c2FsdA==";
    EXPECT_EQ(runBoot(*engine).stage, "restore");

    const library::LibraryContext lib{libraryPath(), "acct-42", nullptr};
    library::createPage(lib, Json{{"id", "p"}, {"html", "x"}});
    library::softDeletePage(lib, Json{{"id", "p"}});
    // The count so far is kept because the first run has already asked; the next run must not add
    // to it.
    const int asked = saltQueries;
    EXPECT_EQ(runBoot(*engine).stage, "ready"); // one entry in the recycle bin is enough
    EXPECT_EQ(saltQueries, asked); // and the service is not asked

    saltStatus = 500;
    // Purging the page leaves no page and no recycle-bin entry, so the service is asked again and
    // this time fails.
    library::purgePage(lib, "p");
    EXPECT_EQ(runBoot(*engine).stage, "ready"); // a failed salt query counts as no backup

    // The settings are checked before the service, so the 500 still in force no longer matters.
    engine->settings().updateBackupSettings(Json{{"salt", "bG9jYWw="}});
    EXPECT_EQ(runBoot(*engine).stage, "restore"); // the local salt is enough
}

TEST_F(BootTest, TidiesSettingsAndTheRecycleBin) {
    engine->tokens().store("good", "r");
    // The account is current only while the settings are prepared; runBoot has to find it again
    // through the service.
    engine->account().set("acct-42");
    engine->settings().updateBackupSettings(Json{{"dismissedInSession", true}});
    // Deleted in 2020, so far past the 30 days that the clean-up removes it whenever the test
    // runs.
    library::fsWriteText(libraryPath() + "/trash/old.json",
                         R"({"id":"old","slug":"old","deletedAt":"2020-01-01T00:00:00.000Z"})");
    library::fsWriteText(
        libraryPath() + "/manifest.json",
        R"({"schemaVersion":2,"libraryId":"L","userId":"acct-42","pageCount":0,"trashCount":1})");
    engine->account().clear();
    EXPECT_EQ(runBoot(*engine).stage, "ready");
    EXPECT_EQ(engine->settings().getSettings()["backup"]["dismissedInSession"], false);
    EXPECT_FALSE(library::fsExists(libraryPath() + "/trash/old.json"));
    // The kept libraryId shows that the existing library was adopted, not replaced by a new one.
    EXPECT_EQ(json::parse(library::fsReadText(libraryPath() + "/manifest.json").value()).value()["libraryId"],
              "L");
}

// The manifest names another user, so the folder is moved aside under a "library.corrupt-" name
// and a new library takes its place. That one is empty and no backup exists, hence "ready".
TEST_F(BootTest, QuarantinesALibraryThatBelongsToSomeoneElse) {
    engine->tokens().store("good", "r");
    library::fsWriteText(libraryPath() + "/manifest.json", R"({"schemaVersion":2,"userId":"intruder"})");
    EXPECT_EQ(runBoot(*engine).stage, "ready");
    const auto names = library::fsListFiles(dir.path() + "/accounts/acct-42");
    // An assertion that stops the test, because the lines below index both names.
    ASSERT_EQ(names.size(), 2u);
    EXPECT_EQ(names[0], "library");
    EXPECT_EQ(names[1].rfind("library.corrupt-", 0), 0u);
}

} // namespace
} // namespace brimvale::core
