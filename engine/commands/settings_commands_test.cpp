// SPDX-License-Identifier: MIT
#include "commands/engine.h"

#include "commands/account_session.h"
#include "testing/memory_secret_store.h"
#include "testing/temp_dir.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

#include <unistd.h>

namespace brimvale {
namespace {

using json::Json;
namespace fs = std::filesystem;

// Checks which folders setLibraryPath lets through. The fixture lays out a picked folder, an
// unpicked one beside it, a link from the first to the second and a plain file, and records each
// announced path. Tests send paths through the command table and compare the outcome with the
// stored setting and the last announcement. Calls to engine.settings() go around the check and
// only prepare state.
class LibraryPathDoorTest : public ::testing::Test {
  protected:
    void SetUp() override {
        engine.account().set("u-1");
        fs::create_directories(dir.file("picked/library"));
        fs::create_directories(dir.file("elsewhere"));
        std::ofstream(dir.file("picked/file.txt")) << "x";
        fs::create_symlink(dir.file("elsewhere"), dir.file("picked/link"));
        engine.allowPickedFolder(dir.file("picked"));
        std::ofstream(dir.file("plain.txt")) << "x";
        // Allowing a plain file raises no complaint here; the refusal is expected later, when the
        // path is set.
        engine.allowPickedFolder(dir.file("plain.txt"));
        stop = engine.events().subscribe(
            commands::kLibraryPathChangedEvent,
            [this](const std::string&, const Json& d) { announced.push_back(d["path"]); });
    }
    void TearDown() override { stop(); }

    Json setPath(const Json& path) {
        return engine.commands().invoke("setLibraryPath", Json{{"path", path}});
    }
    Json stored() { return engine.settings().getSettings()["libraryPath"]; }

    // dir and secrets must be declared before engine, whose initialiser uses both. The engine
    // therefore exists before SetUp runs and is destroyed before them.
    testing::TempDir dir;
    testing::MemorySecretStore secrets;
    Engine engine{EngineConfig{dir.file("data"), "http://127.0.0.1:9"}, secrets};
    std::vector<Json> announced;
    EventBus::Unsubscribe stop;
};

TEST_F(LibraryPathDoorTest, AcceptsOnlyTheDefaultOrAFolderPickedInTheDialog) {
    const std::string defaultPath = dir.file("data") + "/accounts/u-1/library";
    struct Case {
        Json path;
        bool accepted;
    };
    // The decision rests on where a path really leads, not on its text: picked/../elsewhere begins
    // with the picked folder yet ends up outside it.
    const std::vector<Case> cases{
        {"/", false},
        {dir.file("elsewhere"), false},
        {dir.file("picked/../elsewhere"), false},
        {dir.file("picked/link"), false}, // a link out of the picked folder
        {dir.file("picked/file.txt"), false},
        {dir.file("plain.txt"), false}, // picked, but not a folder
        {dir.file("picked/missing"), false},
        {"relative/library", false},
        {dir.file("picked"), true},
        {dir.file("picked/library/"), true},
        {defaultPath, true},
        {"", true},
        {nullptr, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.path.dump());
        // Back to the default before each row, because a location already set is accepted again
        // and a refused row expects null to be stored.
        engine.settings().setLibraryPath(std::nullopt);
        const Json outcome = setPath(c.path);
        EXPECT_EQ(outcome["ok"], c.accepted) << outcome.dump();
        if (c.accepted) {
            // The path is stored as given, so picked/library/ keeps its trailing slash; null and
            // empty text both store null.
            EXPECT_EQ(stored(),
                      c.path.is_string() && !c.path.get<std::string>().empty() ? c.path : Json(nullptr));
            // The event names the folder in effect: for null or empty text it spells out the
            // default path, although the setting holds null.
            EXPECT_EQ(announced.back(),
                      c.path.is_string() && !c.path.get<std::string>().empty() ? c.path : Json(defaultPath));
        } else {
            EXPECT_EQ(outcome["error"]["name"], "InvalidArgument");
            EXPECT_EQ(stored(), nullptr);
        }
    }
}

TEST_F(LibraryPathDoorTest, KeepsTheLocationAlreadySetAndRefusesAFolderOfAnotherUser) {
    // Chosen in an earlier run: setting it again widens nothing.
    engine.settings().setLibraryPath(dir.file("elsewhere"));
    // This folder was never picked and is refused in the test above; it passes here only because
    // it is the current location.
    EXPECT_EQ(setPath(dir.file("elsewhere"))["ok"], true);

    // Skipping returns at this point, so an ordinary user still runs the check above.
    if (::geteuid() != 0) GTEST_SKIP() << "only root can hand a folder to another user";
    fs::create_directories(dir.file("foreign"));
    // A group of -1 leaves the group unchanged; only the owner becomes someone other than root.
    ASSERT_EQ(::chown(dir.file("foreign").c_str(), 4242, static_cast<gid_t>(-1)), 0);
    // The folder is picked like any other, which leaves its owner as the reason for refusal; the
    // message check below confirms it.
    engine.allowPickedFolder(dir.file("foreign"));
    const Json outcome = setPath(dir.file("foreign"));
    EXPECT_EQ(outcome["ok"], false);
    EXPECT_NE(outcome["error"]["message"].get<std::string>().find("不属于当前用户"), std::string::npos);
}

} // namespace
} // namespace brimvale
