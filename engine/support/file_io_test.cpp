// SPDX-License-Identifier: MIT
#include "support/file_io.h"

#include "support/errors.h"
#include "testing/temp_dir.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <sys/stat.h>

namespace brimvale::files {
namespace {

namespace fs = std::filesystem;

size_t entriesIn(const std::string& dir) {
    return static_cast<size_t>(std::distance(fs::directory_iterator(dir), fs::directory_iterator()));
}

TEST(FileIo, WritesWholeFileAndReplacesAtomically) {
    testing::TempDir dir;
    const std::string path = dir.file("manifest.json");
    writeAtomic(path, "first");
    writeAtomic(path, std::string("second\0bytes", 12));
    EXPECT_EQ(read(path), std::string("second\0bytes", 12));
    EXPECT_EQ(entriesIn(dir.path()), 1u); // no temporary file left behind
    struct stat st {};
    ASSERT_EQ(::stat(path.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0600u);
}

TEST(FileIo, FailedWriteLeavesOriginalAndNoTemporary) {
    testing::TempDir dir;
    const std::string path = dir.file("page.json");
    writeAtomic(path, "original");
    // A directory in the way of the rename makes the last step fail.
    const std::string blocked = dir.file("blocked");
    fs::create_directory(blocked);
    fs::create_directory(blocked + "/child");
    EXPECT_THROW(writeAtomic(blocked, "x"), IoError);
    EXPECT_THROW(writeAtomic(dir.file("missing-folder/page.json"), "x"), IoError);
    EXPECT_EQ(read(path), "original");
    EXPECT_EQ(entriesIn(dir.path()), 2u);
}

TEST(FileIo, ReadReportsMissingAndEnforcesTheLimit) {
    testing::TempDir dir;
    EXPECT_EQ(read(dir.file("none")), std::nullopt);
    writeAtomic(dir.file("big"), std::string(100, 'x'));
    EXPECT_THROW(read(dir.file("big"), 99), IoError);
    EXPECT_EQ(read(dir.file("big"), 100)->size(), 100u);
    EXPECT_THROW(read(dir.path()), IoError);
}

} // namespace
} // namespace brimvale::files
