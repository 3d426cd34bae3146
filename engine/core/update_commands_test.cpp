// SPDX-License-Identifier: MIT
#include "commands/engine.h"
#include "core/update_state.h"
#include "support/file_io.h"

#include "testing/memory_secret_store.h"
#include "testing/temp_dir.h"
#include "testing/test_server.h"

#include <gtest/gtest.h>

#include <set>
#include <thread>
#include <vector>

namespace brimvale {
namespace {

using json::Json;

// Tests the update state file directly and then through the engine's commands. The file tests
// plant or omit a file, call the state object and read the JSON back from disk; readJson gives
// null when the file is missing or does not parse. The command tests run an Engine against a local
// HTTP server whose status and body are fixture fields.
Json readJson(const std::string& path) {
    const auto text = files::read(path);
    return text ? json::parse(*text).value_or(Json()) : Json();
}

TEST(UpdateStateFile, CreatesAnIdOnceAndKeepsIt) {
    testing::TempDir dir;
    // The "data" directory does not exist yet, so this also covers creating it.
    core::UpdateStateFile state(dir.path() + "/data");
    const std::string id = state.installId();
    EXPECT_EQ(id.size(), 36u);
    EXPECT_EQ(state.installId(), id);
    const Json stored = readJson(state.path());
    EXPECT_EQ(stored["installId"], id);
    EXPECT_TRUE(stored["firstSeenAt"].is_string());
    // Serialises the parsed record again and compares the bytes, which pins the file's layout as
    // well as its content.
    EXPECT_EQ(*files::read(state.path()), json::toText(stored)); // two-space text, as written
}

TEST(UpdateStateFile, ReplacesAnUnreadableOrIdlessFile) {
    // The cases are broken JSON, an array, an object without an id, and an id that is empty; each
    // must lead to a new id.
    for (const std::string broken :
         {"{not json", "[]", R"({"firstSeenAt":"2026-01-01T00:00:00.000Z"})", R"({"installId":""})"}) {
        testing::TempDir dir;
        core::UpdateStateFile state(dir.path());
        files::writeAtomic(state.path(), broken);
        const std::string id = state.installId();
        EXPECT_EQ(id.size(), 36u) << broken;
        // The id handed out must be the one on disk, or the next call would return another.
        EXPECT_EQ(readJson(state.path())["installId"], id) << broken;
    }
}

TEST(UpdateStateFile, RecordsAnOfferKeepingOtherKeysOnlyWhenAFileExists) {
    testing::TempDir dir;
    core::UpdateStateFile state(dir.path());
    state.recordOffer("1.3.0");
    // An offer alone creates no file; only asking for the id does.
    EXPECT_FALSE(files::read(state.path()));

    // "extra" stands for a key this code does not know, which must survive the rewrite together
    // with the id.
    files::writeAtomic(state.path(),
                       R"({"installId":"i-1","firstSeenAt":"2026-01-01T00:00:00.000Z","extra":7})");
    state.recordOffer("1.3.0");
    const Json stored = readJson(state.path());
    EXPECT_EQ(stored["installId"], "i-1");
    EXPECT_EQ(stored["extra"], 7);
    EXPECT_EQ(stored["lastCheckVersion"], "1.3.0");
    EXPECT_TRUE(stored["lastCheckAt"].is_string());
}

TEST(UpdateStateFile, ChecksSideBySideShareOneId) {
    testing::TempDir dir;
    core::UpdateStateFile state(dir.path());
    // Sized before the threads start, so the references they hold stay valid and each thread
    // writes only its own element.
    std::vector<std::string> ids(8);
    std::vector<std::thread> threads;
    for (auto& id : ids)
        threads.emplace_back([&state, &id] { id = state.installId(); });
    for (auto& t : threads)
        t.join();
    // Without the lock, two threads could both find no file and each make an id; a set of one
    // shows they all got the same.
    EXPECT_EQ(std::set<std::string>(ids.begin(), ids.end()).size(), 1u);
}

class UpdateCommandsTest : public ::testing::Test {
  protected:
    void SetUp() override {
        // The handler reads the two fields when a request arrives, so a test can change the answer
        // between calls without a new server.
        server.server().Get("/api/config", [this](const httplib::Request&, httplib::Response& res) {
            res.status = configStatus;
            res.set_content(configBody, "application/json");
        });
        server.start();
        engine = std::make_unique<Engine>(EngineConfig{dir.path(), server.url(), false}, secrets);
    }

    Json run(const std::string& name, const Json& args = Json::object()) {
        return engine->commands().invoke(name, args);
    }

    testing::TempDir dir;
    testing::TestServer server;
    testing::MemorySecretStore secrets;
    // Declared after the directory, server and secrets it uses, so it is destroyed before them.
    std::unique_ptr<Engine> engine;
    int configStatus = 200;
    std::string configBody = R"({"min_supported_version":"1.2.2","motd":"hi"})";
};

TEST_F(UpdateCommandsTest, ClientConfigPassesOnlyTheMinimum) {
    EXPECT_EQ(run("clientConfig")["result"], Json::parse(R"({"min_supported_version":"1.2.2"})"));
    // A number where a string belongs is dropped and the command still succeeds, unlike the 503
    // below, which must come back as an error.
    configBody = R"({"min_supported_version":12})";
    EXPECT_EQ(run("clientConfig")["result"], Json::object());
    configStatus = 503;
    configBody = R"({"detail":"维护中"})";
    const Json failed = run("clientConfig");
    EXPECT_FALSE(failed["ok"]);
    EXPECT_EQ(failed["error"]["name"], "ApiException");
}

TEST_F(UpdateCommandsTest, InstallIdLivesInTheDataDirectory) {
    const Json id = run("updateInstallId")["result"];
    ASSERT_TRUE(id.is_string());
    // The file exists because updateInstallId ran first; otherwise this call would succeed but
    // record nothing.
    EXPECT_TRUE(run("recordUpdateOffer", {{"version", "1.3.0"}})["ok"]);
    const Json stored = readJson(dir.file("update-state.json"));
    EXPECT_EQ(stored["installId"], id);
    EXPECT_EQ(stored["lastCheckVersion"], "1.3.0");
    EXPECT_FALSE(run("recordUpdateOffer")["ok"]);
}

} // namespace
} // namespace brimvale
