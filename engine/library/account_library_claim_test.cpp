// SPDX-License-Identifier: MIT
#include "library/account_library_claim.h"

#include "library/file_layer.h"
#include "support/json_text.h"
#include "testing/temp_dir.h"

#include <gtest/gtest.h>

namespace brimvale::library {
namespace {

using json::Json;

// Runs the claim on real folders inside a temporary directory, with a fixed clock and with hooks
// that only count their calls. Neither library exists at the start: a test plants the ones it
// needs with writeManifest, then checks the outcome, where the files ended up and whether the
// hooks ran. No test makes folders itself, so the setup relies on fsWriteText creating them.
class ClaimTest : public ::testing::Test {
  protected:
    ClaimTest() {
        inputs.accountId = "acct-1";
        inputs.accountLibraryPath = dir.path() + "/accounts/acct-1/library";
        inputs.legacyLibraryPath = dir.path() + "/library";
        inputs.migrateSettings = [this] { ++settingsMigrations; };
        inputs.migrateKeychain = [this] { ++keychainMigrations; };
        // A fixed time makes the quarantine folder's name known in advance.
        inputs.nowMs = [] { return std::int64_t{1700000000123}; };
    }
    void writeManifest(const std::string& library, const std::string& text) {
        fsWriteText(library + "/manifest.json", text);
        // The page beside the manifest lets a test see that the whole folder moved or stayed.
        fsWriteText(library + "/pages/p.json", "{}");
    }

    testing::TempDir dir;
    ClaimInputs inputs;
    int settingsMigrations = 0;
    int keychainMigrations = 0;
};

TEST_F(ClaimTest, KeepsTheAccountsOwnLibrary) {
    writeManifest(inputs.accountLibraryPath, R"({"schemaVersion":2,"userId":"acct-1"})");
    writeManifest(inputs.legacyLibraryPath, R"({"schemaVersion":2,"userId":""})");
    EXPECT_EQ(claimAccountLibrary(inputs), ClaimOutcome::Existing);
    EXPECT_TRUE(fsExists(inputs.legacyLibraryPath));
    // An unparsable manifest names no owner, so the library still counts as the account's own and
    // is not moved aside.
    fsWriteText(inputs.accountLibraryPath + "/manifest.json", "garbage");
    EXPECT_EQ(claimAccountLibrary(inputs), ClaimOutcome::Existing);
    // Both counters only grow, so a sum of zero means that neither hook ran.
    EXPECT_EQ(settingsMigrations + keychainMigrations, 0);
}

TEST_F(ClaimTest, QuarantinesALibraryOfAnotherAccount) {
    writeManifest(inputs.accountLibraryPath, R"({"schemaVersion":2,"userId":"someone-else"})");
    EXPECT_EQ(claimAccountLibrary(inputs), ClaimOutcome::CorruptQuarantined);
    // The path is left free: quarantine puts no new library in its place.
    EXPECT_FALSE(fsExists(inputs.accountLibraryPath));
    EXPECT_TRUE(fsExists(inputs.accountLibraryPath + ".corrupt-1700000000123/pages/p.json"));
}

TEST_F(ClaimTest, AdoptsAnOwnerlessLegacyLibraryAndWritesTheOwner) {
    writeManifest(inputs.legacyLibraryPath,
                  R"({"schemaVersion":2,"libraryId":"L","userId":"","pageCount":1})");
    EXPECT_EQ(claimAccountLibrary(inputs), ClaimOutcome::ClaimedOwnerless);
    EXPECT_FALSE(fsExists(inputs.legacyLibraryPath));
    // Compares the exact text: userId is filled in at its old position, the other fields and their
    // order stay, and the output is indented by two spaces with no final newline.
    EXPECT_EQ(fsReadText(inputs.accountLibraryPath + "/manifest.json").value(),
              "{\n  \"schemaVersion\": 2,\n  \"libraryId\": \"L\",\n  \"userId\": \"acct-1\",\n  "
              "\"pageCount\": 1\n}");
    EXPECT_EQ(settingsMigrations, 1);
    EXPECT_EQ(keychainMigrations, 1);
}

TEST_F(ClaimTest, AdoptsALegacyLibraryOfTheSameAccountUnchanged) {
    const std::string manifest = R"({"schemaVersion":2,"userId":"acct-1"})";
    writeManifest(inputs.legacyLibraryPath, manifest);
    EXPECT_EQ(claimAccountLibrary(inputs), ClaimOutcome::ClaimedMatched);
    // The manifest was planted on a single line, so a rewrite would show up as indented text even
    // with equal values.
    EXPECT_EQ(fsReadText(inputs.accountLibraryPath + "/manifest.json").value(), manifest);
    EXPECT_EQ(settingsMigrations, 1);
}

TEST_F(ClaimTest, LeavesALegacyLibraryOfAnotherAccountAlone) {
    writeManifest(inputs.legacyLibraryPath, R"({"schemaVersion":2,"userId":"other"})");
    // The same outcome as with no library at all, since in both cases the account still needs a
    // new one.
    EXPECT_EQ(claimAccountLibrary(inputs), ClaimOutcome::CreatedFresh);
    EXPECT_TRUE(fsExists(inputs.legacyLibraryPath + "/pages/p.json"));
    EXPECT_FALSE(fsExists(inputs.accountLibraryPath));
    EXPECT_EQ(settingsMigrations, 0);
}

TEST_F(ClaimTest, CreatesNothingWhenThereIsNoLibrary) {
    EXPECT_EQ(claimAccountLibrary(inputs), ClaimOutcome::CreatedFresh);
    // Despite the name of the outcome, the claim leaves creation to its caller.
    EXPECT_FALSE(fsExists(inputs.accountLibraryPath));
    EXPECT_STREQ(claimOutcomeText(ClaimOutcome::CorruptQuarantined), "corrupt-quarantined");
}

} // namespace
} // namespace brimvale::library
