// SPDX-License-Identifier: MIT
#include "support/file_io.h"

#include "support/errors.h"
#include "testing/temp_dir.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <filesystem>
#include <optional>
#include <vector>
#include <sys/stat.h>

namespace brimvale::files {
namespace {

namespace fs = std::filesystem;

// Exercises atomic writes, limited reads and write batches on real files in a temporary folder,
// counting the folder's entries to prove that no temporary file stays behind. Failures come from
// real obstacles, such as a directory at the target, or from a FailOnce plan that a FaultScope
// installs for the steps that follow.
size_t entriesIn(const std::string& dir) {
    return static_cast<size_t>(std::distance(fs::directory_iterator(dir), fs::directory_iterator()));
}

TEST(FileIo, WritesWholeFileAndReplacesAtomically) {
    testing::TempDir dir;
    const std::string path = dir.file("manifest.json");
    writeAtomic(path, "first");
    // The length is given because of the zero byte inside: 6 + 1 + 5 = 12.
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
    // With no folder to hold it, the temporary file cannot even be created.
    EXPECT_THROW(writeAtomic(dir.file("missing-folder/page.json"), "x"), IoError);
    EXPECT_EQ(read(path), "original");
    // The two are page.json and blocked; a leftover temporary file would be a third.
    EXPECT_EQ(entriesIn(dir.path()), 2u);
}

TEST(FileIo, ReadReportsMissingAndEnforcesTheLimit) {
    testing::TempDir dir;
    EXPECT_EQ(read(dir.file("none")), std::nullopt);
    writeAtomic(dir.file("big"), std::string(100, 'x'));
    // The limit is inclusive: 100 bytes fail at 99 and pass at 100.
    EXPECT_THROW(read(dir.file("big"), 99), IoError);
    EXPECT_EQ(read(dir.file("big"), 100)->size(), 100u);
    // A directory can be opened for reading, so it takes the explicit directory check to refuse
    // it.
    EXPECT_THROW(read(dir.path()), IoError);
}

// Fails the first step of one kind on one path.
class FailOnce : public FaultPlan {
  public:
    FailOnce(FileStep step, std::string pathPart) : m_step(step), m_pathPart(std::move(pathPart)) {}
    int onStep(FileStep step, const std::string& path) override {
        // Once the fault has struck, later steps run normally.
        if (m_done || step != m_step || path.find(m_pathPart) == std::string::npos) return 0;
        m_done = true;
        // The write loop retries on EINTR, so the error has to be another one to end the write.
        return EIO;
    }

  private:
    FileStep m_step;
    std::string m_pathPart;
    bool m_done = false;
};

TEST(FileIo, ABatchReplacesEveryFileOnCommitAndLeavesNoTemporaryWhenItFails) {
    struct Case {
        const char* name;
        std::optional<FileStep> step; // nothing: no fault
        const char* at;
        std::vector<std::string> expected; // a.json, b.json, c.json afterwards
    };
    const Case cases[] = {
        {"no fault", std::nullopt, "", {"new a", "new b", "new c"}},
        {"write of b", FileStep::Write, "b.json", {"old a", "old b", "old c"}},
        {"flush", FileStep::Flush, "", {"old a", "old b", "old c"}},
        {"rename of b", FileStep::Rename, "b.json", {"new a", "old b", "old c"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        testing::TempDir dir;
        for (const char* name : {"a", "b", "c"})
            writeAtomic(dir.file(std::string(name) + ".json"), std::string("old ") + name);
        std::vector<std::string> replaced;
        // The plan comes before the scope so that it is destroyed after it, and the installed
        // pointer stays valid throughout.
        std::optional<FailOnce> plan;
        std::optional<FaultScope> scope;
        // Installed after the old files are written, so the fault can only hit the batch.
        if (c.step) {
            plan.emplace(*c.step, c.at);
            scope.emplace(*plan);
        }
        try {
            // The batch ends with the try block, so its destructor has removed any leftovers
            // before the checks below.
            AtomicWriteBatch batch;
            for (const char* name : {"a", "b", "c"})
                batch.add(dir.file(std::string(name) + ".json"), std::string("new ") + name);
            EXPECT_EQ(read(dir.file("a.json")), "old a"); // nothing replaced before commit
            batch.commit([&](const std::string& path) { replaced.push_back(path); });
            EXPECT_FALSE(c.step);
        } catch (const IoError&) {
            EXPECT_TRUE(c.step);
        }
        // When the rename of b fails, a is already replaced and stays new, while c is never
        // reached.
        EXPECT_EQ(read(dir.file("a.json")), c.expected[0]);
        EXPECT_EQ(read(dir.file("b.json")), c.expected[1]);
        EXPECT_EQ(read(dir.file("c.json")), c.expected[2]);
        EXPECT_EQ(entriesIn(dir.path()), 3u); // no temporary file left behind
        if (!c.step) {
            EXPECT_EQ(replaced,
                      (std::vector<std::string>{dir.file("a.json"), dir.file("b.json"), dir.file("c.json")}));
        }
    }
}

} // namespace
} // namespace brimvale::files
