// SPDX-License-Identifier: MIT
// Walks an injected ENOSPC and EIO over every file step of every write path:
// each run either fails with an error and leaves the library byte for byte
// as it was, or succeeds and leaves a sound library.
#include "drills/fault_plans.h"
#include "drills/library_check.h"
#include "drills/library_operations.h"
#include "support/errors.h"
#include "testing/temp_dir.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <cstring>
#include <filesystem>

namespace brimvale::drills {
namespace {

namespace fs = std::filesystem;

class IoFaultDrill : public ::testing::Test {
  protected:
    static void SetUpTestSuite() {
        s_dir = std::make_unique<testing::TempDir>();
        buildFixture({fixturePath(), "", nullptr}, backupFile());
    }
    static void TearDownTestSuite() { s_dir.reset(); }
    static std::string fixturePath() { return s_dir->file("fixture"); }
    static std::string backupFile() { return s_dir->file("fixture-backup.zip"); }

    // A fresh copy of the fixture for each run.
    static library::LibraryContext freshCopy() {
        const std::string path = s_dir->file("run");
        fs::remove_all(path);
        fs::copy(fixturePath(), path, fs::copy_options::recursive);
        return {path, "", nullptr};
    }

    static inline std::unique_ptr<testing::TempDir> s_dir;
};

TEST_F(IoFaultDrill, EveryStepOfEveryWritePathFailsCleanlyOrSucceeds) {
    int walked = 0;
    for (const DrillOperation& operation : fixtureOperations(backupFile())) {
        for (const int error : {ENOSPC, EIO}) {
            for (int step = 1;; ++step) {
                SCOPED_TRACE(operation.name + ", " + std::strerror(error) + " at file step " +
                             std::to_string(step));
                const auto library = freshCopy();
                const auto before = snapshotTree(library.path);
                FailNthStep plan(step, error);
                bool failed = false;
                try {
                    files::FaultScope scope(plan);
                    operation.run(library);
                } catch (const Error& e) {
                    failed = true;
                    EXPECT_NE(std::string(e.what()), "");
                }
                if (failed) {
                    EXPECT_EQ(snapshotTree(library.path), before);
                } else {
                    EXPECT_EQ(checkLibrary(library.path), std::vector<std::string>{});
                }
                if (plan.seen() < step) break; // ran to the end without meeting the fault
                ++walked;
                if (::testing::Test::HasFailure()) return;
            }
        }
    }
    std::printf("file steps walked with an injected fault: %d\n", walked);
}

} // namespace
} // namespace brimvale::drills
