// SPDX-License-Identifier: MIT
#include "library/file_layer.h"

#include "commands/engine.h"
#include "library/library_commands.h"
#include "library/library_location.h"
#include "support/errors.h"
#include "testing/memory_secret_store.h"
#include "testing/temp_dir.h"

#include <gtest/gtest.h>

namespace brimvale::library {
namespace {

// Runs the file layer against real temporary folders, then checks how the path of a library is
// chosen. The file tests write, list, move and remove below a TempDir of their own. The last test
// is one long sequence: each step builds on the account and settings left by the step before it,
// so its lines cannot be reordered freely. It also changes the cached library path, which is
// reached through free functions and not through the engine.
TEST(FileLayer, ParentDirSplitsAtTheLastSlash) {
    EXPECT_EQ(parentDir("/a/b/c.json"), "/a/b");
    EXPECT_EQ(parentDir("/a"), "/a");
    EXPECT_EQ(parentDir("name"), "name");
    EXPECT_EQ(parentDir("a/b"), "a");
}

TEST(FileLayer, WritesIntoMissingFoldersAndReadsBack) {
    testing::TempDir dir;
    const std::string file = dir.path() + "/x/y/z.json";
    EXPECT_FALSE(fsReadText(file).has_value());
    fsWriteText(file, "{}");
    EXPECT_EQ(fsReadText(file).value(), "{}");
    EXPECT_TRUE(fsExists(file));
    // A second write to the same path replaces the whole content instead of adding to it.
    fsWriteText(file, "[]");
    EXPECT_EQ(fsReadText(file).value(), "[]");
    EXPECT_EQ(fsListFiles(dir.path() + "/x/y"),
              std::vector<std::string>{"z.json"}); // no temporary left behind
}

TEST(FileLayer, ListsFoldersTooAndTreatsMissingPathsAsEmpty) {
    testing::TempDir dir;
    fsWriteText(dir.path() + "/lib/b.json", "1");
    ensureDir(dir.path() + "/lib/sub");
    EXPECT_EQ(fsListFiles(dir.path() + "/lib"), (std::vector<std::string>{"b.json", "sub"}));
    EXPECT_TRUE(fsListFiles(dir.path() + "/nowhere").empty());
    // Neither removal has anything to remove; the test passes this point only if both return
    // without throwing.
    fsRemove(dir.path() + "/nowhere.json");
    fsRemoveTree(dir.path() + "/nowhere");
    // Moves a folder with its content. Neither "moved" nor "deeper" exists yet, so fsMove has to
    // create both first.
    fsMove(dir.path() + "/lib", dir.path() + "/moved/deeper/lib");
    EXPECT_TRUE(fsExists(dir.path() + "/moved/deeper/lib/b.json"));
    fsRemoveTree(dir.path() + "/moved");
    EXPECT_FALSE(fsExists(dir.path() + "/moved"));
}

TEST(LibraryLocation, NormalizesPickedFolders) {
    EXPECT_EQ(normalizeLibraryDir("/data/kb"), "/data/kb/library");
    EXPECT_EQ(normalizeLibraryDir("/data/kb/"), "/data/kb/library");
    EXPECT_EQ(normalizeLibraryDir("/data/kb/library/"), "/data/kb/library");
    // The whole last name has to be "library"; one that merely starts with it still gets a library
    // folder below.
    EXPECT_EQ(normalizeLibraryDir("/data/library-old"), "/data/library-old/library");
}

TEST(LibraryLocation, PrefersTheCustomPathOverTheAccountDefault) {
    testing::TempDir dir;
    testing::MemorySecretStore secrets;
    Engine engine({dir.path() + "/", "http://127.0.0.1:9"}, secrets);
    auto location = commands::libraryLocationOf(engine);
    EXPECT_EQ(location.getLibraryPath(), "/__brimvale_no_account__/library");
    EXPECT_EQ(location.appDataLibraryPath(), dir.path() + "/library");
    engine.account().set("u-1");
    EXPECT_EQ(location.getLibraryPath(), dir.path() + "/accounts/u-1/library");
    engine.settings().setLibraryPath(std::string("D:/notes/library"));
    // The custom path wins although account u-1 is still set, and comes back as given, without
    // being joined to the temporary folder.
    EXPECT_EQ(location.getLibraryPath(), "D:/notes/library");
    engine.settings().setLibraryPath(std::string(""));
    EXPECT_EQ(location.getLibraryPath(), dir.path() + "/accounts/u-1/library");
    // The account id becomes a folder name under accounts, so one that would climb out of it gives
    // an exception and no path.
    engine.account().set("../escape");
    EXPECT_THROW(location.getLibraryPath(), InvalidArgument);

    setCachedLibraryPath("");
    EXPECT_EQ(getCachedLibraryPath(), "/__brimvale_lib_uninitialized__");
    engine.account().set("u-2");
    location.initCachedLibraryPath();
    EXPECT_EQ(getCachedLibraryPath(), dir.path() + "/accounts/u-2/library");
    setCachedLibraryPath("");

    EXPECT_FALSE(location.getUserIdHint().has_value());
    // The hint was still absent although account u-2 is set, so it is stored apart from the
    // account.
    location.setUserIdHint("u-2");
    EXPECT_EQ(location.getUserIdHint().value(), "u-2");
}

} // namespace
} // namespace brimvale::library
