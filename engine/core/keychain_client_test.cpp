// SPDX-License-Identifier: MIT
#include "core/keychain_client.h"

#include "core/account_context.h"
#include "support/base64.h"
#include "support/kv_store.h"
#include "support/log.h"
#include "testing/memory_secret_store.h"
#include "testing/temp_dir.h"

#include <gtest/gtest.h>

namespace brimvale::core {
namespace {

// Runs KeychainClient against a real SQLite key-value store in a temporary directory and an
// in-memory secret store, with account "u1" signed in. The tests seed one or both stores, call the
// client and then inspect both, since most operations must keep the secret, its marker and the
// legacy copy in step. Log lines are captured in a vector, so a test can check the exact text or
// that nothing was logged. Failures are injected by setting a reason text on the secret store.
class KeychainClientTest : public ::testing::Test {
protected:
    void SetUp() override {
        account.set("u1");
        // The sink captures this fixture, so TearDown has to put the previous one back before the
        // fixture is destroyed.
        previousSink = log::setSink([this](const std::string& line) { logs.push_back(line); });
    }
    void TearDown() override { log::setSink(previousSink); }

    // Builds the string from pointer and length, so zero bytes inside a key are kept and compared.
    static std::string text(const SecretBytes& b) { return std::string(reinterpret_cast<const char*>(b.data()), b.size()); }

    // Declaration order matters: kv takes its path from dir, and client holds references to kv,
    // secrets and account. Members are destroyed in reverse order, so client goes before what it
    // refers to.
    testing::TempDir dir;
    SqliteKvStore kv{dir.file("kv.sqlite3")};
    testing::MemorySecretStore secrets;
    AccountContext account;
    KeychainClient client{kv, secrets, account};
    std::vector<std::string> logs;
    log::Sink previousSink;
};

TEST_F(KeychainClientTest, StoresMasterKeyAsBase64UnderTheAccountWithMarker) {
    // An older legacy copy is seeded so the test can show that storing a new key removes it.
    kv.set("brimvale.wrapped_mk", R"({"wrapped":"b2xk"})");
    const std::uint8_t raw[] = {0, 1, 2, 255};
    client.storeWrappedKey(SecretBytes(raw, 4));
    // Bytes 0, 1, 2 encode to "AAEC"; the single byte 255 left over becomes "/w" plus two padding
    // signs.
    EXPECT_EQ(secrets.entries.at("backup-mk:u1"), "AAEC/w==");
    EXPECT_EQ(kv.get("brimvale.keychain.has_backup_mk:u1"), "1");
    EXPECT_FALSE(kv.get("brimvale.wrapped_mk"));
    const auto loaded = client.loadWrappedKey();
    ASSERT_TRUE(loaded);
    // The explicit length 4 is needed: the literal starts with a zero byte, so without it the
    // string would be empty.
    EXPECT_EQ(text(*loaded), std::string("\0\1\2\xff", 4));
    EXPECT_TRUE(client.hasWrappedKeyMarker());
}

// With no entry in the secret store, the load falls through to the legacy JSON record. One call
// must return the decoded bytes, create the per-account entry, set the marker and remove the old
// record.
TEST_F(KeychainClientTest, FirstLoadAfterUpgradeMovesTheLegacyMasterKey) {
    kv.set("brimvale.wrapped_mk", R"({"wrapped":"AAEC/w=="})");
    const auto loaded = client.loadWrappedKey();
    ASSERT_TRUE(loaded);
    EXPECT_EQ(text(*loaded), std::string("\0\1\2\xff", 4));
    EXPECT_EQ(secrets.entries.at("backup-mk:u1"), "AAEC/w==");
    EXPECT_FALSE(kv.get("brimvale.wrapped_mk"));
    EXPECT_EQ(kv.get("brimvale.keychain.has_backup_mk:u1"), "1");
}

TEST_F(KeychainClientTest, LegacyApiKeyIsPlainTextAndMovesOnLoad) {
    kv.set("brimvale.byok_key", "sk-legacy");
    EXPECT_EQ(client.loadByokKey(), "sk-legacy");
    EXPECT_EQ(secrets.entries.at("byok-key:u1"), "sk-legacy");
    EXPECT_FALSE(kv.get("brimvale.byok_key"));
    EXPECT_TRUE(client.hasByokKeyMarker());
}

// A missing secret is a normal result, not a failure, so neither the per-account lookup nor the
// legacy lookup may log.
TEST_F(KeychainClientTest, LoadWithNothingStoredIsQuiet) {
    EXPECT_FALSE(client.loadByokKey());
    EXPECT_FALSE(client.loadWrappedKey());
    EXPECT_TRUE(logs.empty());
}

TEST_F(KeychainClientTest, MarkerCountsOnlyWhenExactlyOne) {
    // Near misses of "1", including padded ones, show that the comparison is exact, without
    // trimming or truth-value parsing.
    for (const char* value : {"true", "0", "", " 1", "1 "}) {
        kv.set("brimvale.keychain.has_backup_mk:u1", value);
        kv.set("brimvale.keychain.has_byok:u1", value);
        EXPECT_FALSE(client.hasWrappedKeyMarker()) << value;
        EXPECT_FALSE(client.hasByokKeyMarker()) << value;
    }
    kv.set("brimvale.keychain.has_byok:u1", "1");
    EXPECT_TRUE(client.hasByokKeyMarker());
    kv.set("brimvale.keychain.has_byok", "1"); // account-less markers never count
    kv.remove("brimvale.keychain.has_byok:u1");
    EXPECT_FALSE(client.hasByokKeyMarker());
}

TEST_F(KeychainClientTest, FailuresAreLoggedOrPassedOnByOperation) {
    secrets.failRead = "denied";
    EXPECT_FALSE(client.loadByokKey());
    // Just one line: the failed read is logged, and the legacy lookup that follows finds no entry
    // and stays silent.
    ASSERT_EQ(logs.size(), 1u);
    EXPECT_EQ(logs[0], "[keychain] load_byok failed: keychain load failed: denied");

    secrets.failWrite = "locked";
    EXPECT_THROW(client.storeByokKey("sk"), SecretStoreError);
    // storeText sets the marker after the secret is stored, so the exception leaves none behind.
    EXPECT_FALSE(kv.get("brimvale.keychain.has_byok:u1"));

    // Clearing never fails: the marker and legacy copy go even when the store refuses.
    kv.set("brimvale.keychain.has_byok:u1", "1");
    kv.set("brimvale.byok_key", "old");
    secrets.failRemove = "busy";
    client.clearByokKey();
    EXPECT_FALSE(kv.get("brimvale.keychain.has_byok:u1"));
    EXPECT_FALSE(kv.get("brimvale.byok_key"));
    EXPECT_EQ(logs.back(), "[keychain] delete_byok failed: keychain delete failed: busy");
}

// The same missing account shows up differently per operation: the store throws, the load logs and
// returns nothing, and the clear still removes the legacy copy, whose name has no account in it.
TEST_F(KeychainClientTest, WithoutAccountStoresFailLoadsAreEmptyClearsKeepMarkers) {
    account.clear();
    kv.set("brimvale.keychain.has_backup_mk:u1", "1");
    kv.set("brimvale.wrapped_mk", R"({"wrapped":"AAEC"})");
    try {
        client.storeByokKey("sk");
        ADD_FAILURE();
    } catch (const std::exception& e) {
        EXPECT_STREQ(e.what(), "[keychain] account context not set — refusing to touch keychain");
    }
    EXPECT_FALSE(client.loadWrappedKey());
    EXPECT_TRUE(kv.get("brimvale.wrapped_mk")); // not moved anywhere
    client.clearWrappedKey();
    EXPECT_EQ(kv.get("brimvale.keychain.has_backup_mk:u1"), "1");
    EXPECT_FALSE(kv.get("brimvale.wrapped_mk"));
    EXPECT_FALSE(client.hasWrappedKeyMarker());
    EXPECT_TRUE(secrets.entries.empty());
}

TEST_F(KeychainClientTest, MigrationMovesAccountlessEntriesButPerAccountValueWins) {
    // Covers both outcomes in one run: the master key has no per-account entry and is moved, while
    // the API key already has "sk-new", so "sk-old" is dropped.
    secrets.entries = {{"backup-mk", "bWs="}, {"byok-key", "sk-old"}, {"byok-key:u1", "sk-new"}};
    kv.set("brimvale.keychain.has_backup_mk", "1");
    kv.set("brimvale.keychain.has_byok", "1");
    client.migrateLegacyKeychainToCurrentAccount();
    EXPECT_EQ(secrets.entries, (std::map<std::string, std::string>{{"backup-mk:u1", "bWs="}, {"byok-key:u1", "sk-new"}}));
    EXPECT_EQ(kv.get("brimvale.keychain.has_backup_mk:u1"), "1");
    EXPECT_FALSE(kv.get("brimvale.keychain.has_byok:u1")); // nothing moved for this one
    EXPECT_FALSE(kv.get("brimvale.keychain.has_backup_mk"));
    EXPECT_FALSE(kv.get("brimvale.keychain.has_byok"));
}

TEST_F(KeychainClientTest, MigrationFailureIsLoggedPerSecretAndMarkersStillGo) {
    secrets.entries = {{"backup-mk", "bWs="}};
    kv.set("brimvale.keychain.has_backup_mk", "1");
    // The refused write throws before deleteSecret is reached, which is why the account-less entry
    // survives.
    secrets.failWrite = "locked";
    client.migrateLegacyKeychainToCurrentAccount();
    EXPECT_EQ(secrets.entries.count("backup-mk"), 1u); // kept: it could not be moved
    ASSERT_FALSE(logs.empty());
    // Index 0 is the master key's line because the migration handles that kind first.
    EXPECT_EQ(logs[0], "[keychain] legacy migrate failed for backup-mk: keychain store failed: locked");
    EXPECT_FALSE(kv.get("brimvale.keychain.has_backup_mk"));
}

} // namespace
} // namespace brimvale::core
