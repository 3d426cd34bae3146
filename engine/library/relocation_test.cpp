// SPDX-License-Identifier: MIT
#include "library/relocation.h"

#include "commands/engine.h"
#include "library/file_layer.h"
#include "library/library_commands.h"
#include "support/errors.h"
#include "testing/memory_secret_store.h"
#include "testing/temp_dir.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>

namespace brimvale::library {
namespace {

using json::Json;
namespace fs = std::filesystem;

// Runs relocation and wipe against a real engine on a temporary directory, mostly through the
// command table as a page would. The fixture signs in an account, allows one picked folder and
// fills the default library with a live page, a trashed page, an image and a conflict copy. Each
// test then relocates or wipes and checks both sides: what reached the target and what remains of
// the old library. The expected counts in the tests rest on this starting content.
class RelocationTest : public ::testing::Test {
  protected:
    RelocationTest() : engine({dir.file("data"), "http://127.0.0.1:9"}, secrets) {
        engine.account().set("acct");
        fs::create_directories(picked);
        engine.allowPickedFolder(picked);
        first = call("createPage", Json{{"title", "First"}, {"html", "<p>one</p>"}})["id"];
        const std::string second =
            call("createPage", Json{{"title", "Second"}, {"html", "<p>two</p>"}})["id"];
        call("softDeletePage", Json{{"id", second}});
        // The length of 10 is explicit because the data holds a NUL byte; without it the string
        // would end after four bytes.
        fsWriteBytes(oldPath + "/media/" + std::string(64, 'b') + ".png", std::string("\x89PNG\0bytes", 10));
        fsWriteText(oldPath + "/conflicts/x-1.json", "{}");
    }
    // As the page receives it: the lists answer with raw JSON text.
    Json call(const std::string& name, const Json& args = Json::object()) {
        return *json::parse(json::toCompactText(engine.commands().dispatch(name, args)));
    }
    // Returns the message of the refusal. An unexpected success gives "(no failure)", so the
    // comparison in the test fails with a readable text.
    std::string failureOf(const std::string& pickedParent) {
        try {
            call("relocateLibrary", Json{{"pickedParent", pickedParent}});
        } catch (const Error& e) {
            return e.what();
        }
        return "(no failure)";
    }

    // Declared first because the engine and both paths are built from it; members are initialised
    // in this order, and the directory is destroyed last.
    testing::TempDir dir;
    testing::MemorySecretStore secrets;
    Engine engine;
    std::string picked = dir.file("kb");
    // Spells out the default location of the account's library, which later checks compare with
    // the engine's answer.
    std::string oldPath = dir.file("data") + "/accounts/acct/library";
    std::string first;
};

TEST_F(RelocationTest, CopiesVerifiesSwitchesAndRemovesTheOldLibrary) {
    // The trailing slash checks that the new path comes back without a doubled separator.
    const Json answer = call("relocateLibrary", Json{{"pickedParent", picked + "/"}});
    const std::string target = picked + "/library";
    EXPECT_EQ(answer["newPath"], target);
    // manifest, 2 records, image, conflict copy
    EXPECT_EQ(answer["fileCount"], 5);
    EXPECT_EQ(call("getLibraryPath"), target);
    EXPECT_EQ(getCachedLibraryPath(), target);
    EXPECT_EQ(call("readPageById", Json{{"id", first}})["title"], "First");
    EXPECT_EQ(call("listTrash").size(), 1u);
    // All 10 bytes arriving shows that the image was not cut at its NUL byte.
    EXPECT_EQ(fsReadText(target + "/media/" + std::string(64, 'b') + ".png")->size(), 10u);
    EXPECT_TRUE(fsExists(target + "/conflicts/x-1.json"));
    EXPECT_FALSE(fsExists(oldPath));

    // Back to the default: nothing is copied or removed.
    EXPECT_EQ(call("resetLibraryLocation")["path"], oldPath);
    // The move emptied the default location, so the list is empty there while the page still
    // exists in the custom folder.
    EXPECT_EQ(call("listPages"), Json::array());
    EXPECT_TRUE(fsExists(target + "/pages/" + first + ".json"));
}

// A picked folder already named "library" is used as it is, so the result is not
// "library/library".
TEST_F(RelocationTest, PickingTheLibraryFolderItselfAddsNoFurtherLevel) {
    fs::create_directories(picked + "/library");
    EXPECT_EQ(call("relocateLibrary", Json{{"pickedParent", picked + "/library"}})["newPath"],
              picked + "/library");
}

TEST_F(RelocationTest, RefusesTargetsThatAreNotPickedNotEmptyOrInsideTheLibrary) {
    fs::create_directories(dir.file("elsewhere"));
    EXPECT_NE(failureOf(dir.file("elsewhere")).find("folder dialog"), std::string::npos);
    // The refusal comes before any folder is made inside the place that was not picked.
    EXPECT_FALSE(fsExists(dir.file("elsewhere/library")));

    fsWriteText(picked + "/library/notes.txt", "the user's own file");
    EXPECT_EQ(failureOf(picked), "目标目录不是空的，请选择一个空文件夹： " + picked + "/library");
    EXPECT_EQ(fsReadText(picked + "/library/notes.txt"), "the user's own file");

    // The folder is allowed first, so the refusal comes from the check against the old library and
    // not from the picked folder check.
    engine.allowPickedFolder(oldPath + "/pages");
    EXPECT_NE(failureOf(oldPath + "/pages").find("目标目录是当前档案库本身或位于其中"), std::string::npos);
    EXPECT_EQ(call("getLibraryPath"), oldPath);
}

TEST_F(RelocationTest, AVerificationMismatchNamesTheCountsAndRollsBack) {
    Json manifest = call("loadManifest");
    manifest["pageCount"] = 10;
    fsWriteText(oldPath + "/manifest.json", json::toText(manifest));
    // Eight extra records and the fixture's one live page make 9. Both folders then agree on 9
    // pages and 1 trash record, leaving the manifest's 10 as the only mismatch.
    for (int i = 0; i < 8; ++i)
        fsWriteText(oldPath + "/pages/extra-" + std::to_string(i) + ".json", "{}");
    EXPECT_EQ(failureOf(picked),
              "迁移校验失败：源 pages 9/trash 1,目标 pages 9/trash 1,目标 manifest.pageCount 10。已回滚。");
    // The relocation created this folder, so the rollback removes it whole.
    EXPECT_FALSE(fsExists(picked + "/library"));
    EXPECT_TRUE(fsExists(picked)) << "the picked folder itself stays";
    EXPECT_EQ(call("getLibraryPath"), oldPath);
}

TEST_F(RelocationTest, AFailureMidCopyRemovesOnlyThePartialCopy) {
    // The picked folder holds an empty library folder of the user's: it stays.
    fs::create_directories(picked + "/library");
    auto location = commands::libraryLocationOf(engine);
    const auto before = fsListFiles(oldPath + "/pages");
    try {
        // Calls the library function directly, because the command supplies its own progress
        // callback and would leave no place to inject a failure.
        relocateLibrary({picked, oldPath}, location, engine.settings(), engine.pickedFolders(),
                        [](size_t done, size_t) {
                            // Throwing at the second file leaves one or more files already
                            // written, so the rollback has something to clear.
                            if (done == 2) throw IoError("disk full");
                        });
        ADD_FAILURE() << "relocated";
    } catch (const Error& e) {
        EXPECT_STREQ(e.what(), "迁移拷贝失败： disk full。已清理半成品，原库未动。");
    }
    // The folder existed before the call, so it is emptied but kept.
    EXPECT_TRUE(fs::is_empty(picked + "/library"));
    EXPECT_EQ(fsListFiles(oldPath + "/pages"), before);
    EXPECT_EQ(call("getLibraryPath"), oldPath);
    EXPECT_EQ(call("readPageById", Json{{"id", first}})["title"], "First");
}

TEST_F(RelocationTest, AnUnwritableTargetIsRefused) {
    if (::geteuid() == 0) GTEST_SKIP() << "root writes anywhere";
    // The folder is empty, so it passes the emptiness check and the write test is what refuses it.
    // Mode 0500 allows listing but no new files; 0700 is restored afterwards so the temporary
    // directory can be cleaned up.
    fs::create_directories(picked + "/library");
    ::chmod((picked + "/library").c_str(), 0500);
    EXPECT_EQ(failureOf(picked), "目标目录不可写： " + picked + "/library");
    ::chmod((picked + "/library").c_str(), 0700);
}

TEST_F(RelocationTest, WipeAtACustomLocationKeepsTheUsersOtherFiles) {
    call("relocateLibrary", Json{{"pickedParent", picked}});
    const std::string target = picked + "/library";
    fsWriteText(target + "/my-notes.txt", "mine");
    // Ends in .json but is not one of the library's own names, so it shows that the wipe goes by
    // the name list and not by the extension.
    fsWriteText(target + "/my-data.json", "{}");
    engine.kv().set("brimvale.settings.other", "{}");
    call("wipeLocalAccountData");
    EXPECT_EQ(fsListFiles(target), (std::vector<std::string>{"my-data.json", "my-notes.txt"}));
    // The library now lives elsewhere, yet the account folder under the data directory goes too.
    EXPECT_FALSE(fsExists(dir.file("data") + "/accounts/acct"));
    EXPECT_FALSE(engine.kv().get("brimvale.settings.acct"));
    EXPECT_TRUE(engine.kv().get("brimvale.settings.other")) << "another account's settings stay";
    // The wipe does not sign the account out: with no account the command would answer null
    // instead of throwing.
    EXPECT_THROW(call("wipeLocalAccountData", Json{{"accountId", "other"}}), InvalidArgument);
}

} // namespace
} // namespace brimvale::library
