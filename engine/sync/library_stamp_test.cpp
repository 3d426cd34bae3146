// SPDX-License-Identifier: MIT
#include "sync/library_stamp.h"

#include "library/file_layer.h"
#include "testing/temp_dir.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>

#include <functional>
#include <string>

namespace brimvale::sync {
namespace {

using library::fsWriteText;

// Checks that the stamp changes with each kind of change to the files sync reads, stays the same
// otherwise, and is withheld for files just written. LaterClock moves the stamp's clock 60 seconds
// ahead while it lives, so fresh files count as settled, and takes the shift back when destroyed.
// Each case in the table starts from a rebuilt tree, takes a stamp, makes its change and compares.
struct LaterClock {
    LaterClock() { shiftLibraryStampClockForTests(kShift); }
    ~LaterClock() { shiftLibraryStampClockForTests(-kShift); }
    static constexpr long long kShift = 60'000'000'000LL;
};

// Rewrites the file in place with the same number of bytes and puts its
// modification time back: only the change time tells.
void rewriteKeepingSizeAndTime(const std::string& path, const std::string& text) {
    struct stat before {};
    ASSERT_EQ(::stat(path.c_str(), &before), 0);
    const int fd = ::open(path.c_str(), O_WRONLY);
    ASSERT_GE(fd, 0);
    ASSERT_EQ(::write(fd, text.data(), text.size()), static_cast<ssize_t>(text.size()));
    // Setting the times updates the file's change time itself, and futimens offers no way to put
    // that one back.
    const timespec times[2] = {before.st_atim, before.st_mtim};
    ASSERT_EQ(::futimens(fd, times), 0);
    ::close(fd);
}

TEST(LibraryStamp, AnyChangeToWhatSyncReadsGivesAnotherStamp) {
    testing::TempDir dir;
    const std::string root = dir.path();
    const auto reset = [&] {
        // Removing the folders clears what an earlier case added, such as pages/c.json. The writes
        // below bring the folders back and overwrite the two files in the root.
        library::fsRemoveTree(root + "/pages");
        library::fsRemoveTree(root + "/trash");
        library::fsRemoveTree(root + "/media");
        // This text is ten bytes long, as is the {"id":"z"} of the in-place rewrite, so that case
        // leaves the size unchanged.
        fsWriteText(root + "/pages/a.json", R"({"id":"a"})");
        fsWriteText(root + "/trash/b.json", R"({"id":"b"})");
        fsWriteText(root + "/media/0a.png", "png");
        fsWriteText(root + "/groups.json", "[]");
        fsWriteText(root + "/tombstones.json", "[]");
    };
    const std::pair<const char*, std::function<void()>> changes[] = {
        {"a record added", [&] { fsWriteText(root + "/pages/c.json", "{}"); }},
        {"a record removed", [&] { library::fsRemove(root + "/trash/b.json"); }},
        {"a record moved to the bin",
         [&] { library::fsMove(root + "/pages/a.json", root + "/trash/a.json"); }},
        {"a record replaced", [&] { fsWriteText(root + "/pages/a.json", R"({"id":"A"})"); }},
        {"a record rewritten in place",
         [&] { rewriteKeepingSizeAndTime(root + "/pages/a.json", R"({"id":"z"})"); }},
        {"groups changed", [&] { fsWriteText(root + "/groups.json", "[{}]"); }},
        {"a deletion recorded", [&] { fsWriteText(root + "/tombstones.json", "[1]"); }},
        {"an image added", [&] { fsWriteText(root + "/media/0b.png", "png"); }},
        {"the bin removed", [&] { library::fsRemoveTree(root + "/trash"); }},
    };
    for (const auto& [what, change] : changes) {
        reset();
        // Lives for one pass of the loop, so the shift is gone again before the next reset.
        const LaterClock later;
        const auto before = libraryStamp(root);
        ASSERT_TRUE(before) << what;
        // A second stamp with no change between rules out a digest that differs by itself, for
        // instance by including the clock.
        EXPECT_EQ(libraryStamp(root), before) << what << ": nothing changed yet";
        change();
        EXPECT_NE(libraryStamp(root), before) << what;
    }
    // Files written a moment ago cannot vouch for their content yet.
    reset();
    // No LaterClock is alive at this point, so the files just written are measured against the
    // real time.
    EXPECT_FALSE(libraryStamp(root));
    // Files sync does not read leave it as it is.
    const LaterClock later;
    const auto settled = libraryStamp(root);
    fsWriteText(root + "/manifest.json", "{}");
    // Creating manifest.json also alters the times of the root folder, but the root itself is not
    // part of the digest.
    EXPECT_EQ(libraryStamp(root), settled);
}

} // namespace
} // namespace brimvale::sync
