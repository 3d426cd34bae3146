// SPDX-License-Identifier: MIT
#include "core/token_store.h"

#include "support/kv_store.h"
#include "testing/memory_secret_store.h"
#include "testing/temp_dir.h"

#include <gtest/gtest.h>

namespace brimvale::core {
namespace {

// Checks in which store the tokens end up and that they can be found again. Each open() builds a
// new TokenStore over the same two backing stores, which acts as a restart: nothing is left in
// memory, so what it reads must come from one of them. Entries are looked up through the same
// credentialKey the store uses.
class TokenStoreTest : public ::testing::Test {
  protected:
    std::unique_ptr<TokenStore> open() { return std::make_unique<TokenStore>(kv, secrets, dir.path()); }
    std::string key() { return TokenStore::credentialKey(dir.path()); }

    testing::TempDir dir;
    SqliteKvStore kv{dir.file("kv.sqlite3")};
    testing::MemorySecretStore secrets;
};

TEST_F(TokenStoreTest, TokensLiveInTheCredentialStoreNotInTheLocalStore) {
    // The temporary object dies at the end of the statement, so the later reads cannot be served
    // from its memory.
    open()->store("A1", "R1");
    EXPECT_FALSE(kv.get(kAccessTokenKey));
    EXPECT_FALSE(kv.get(kRefreshTokenKey));
    ASSERT_EQ(secrets.entries.count(key()), 1u);
    const auto again = open(); // a fresh start reads them back
    EXPECT_EQ(again->accessToken(), "A1");
    EXPECT_EQ(again->refreshToken(), "R1");
    again->clear();
    EXPECT_EQ(secrets.entries.count(key()), 0u);
    EXPECT_FALSE(open()->hasAccessToken());
}

TEST_F(TokenStoreTest, TokensLeftInTheClearByAnOlderVersionMoveOver) {
    kv.set(kAccessTokenKey, "old-A");
    kv.set(kRefreshTokenKey, "old-R");
    EXPECT_EQ(open()->accessToken(), "old-A");
    EXPECT_FALSE(kv.get(kAccessTokenKey));
    EXPECT_FALSE(kv.get(kRefreshTokenKey));
    // The plain keys are already gone here, so this value shows that the refresh token moved along
    // with the access token.
    EXPECT_EQ(open()->refreshToken(), "old-R");
}

TEST_F(TokenStoreTest, WithoutACredentialStoreTheSessionStillLasts) {
    // With this set, the pair is expected in the key-value store, and reading and clearing must
    // work from there too.
    secrets.failInit = "no secret service";
    open()->store("A1", "R1");
    EXPECT_EQ(kv.get(kAccessTokenKey), "A1");
    EXPECT_EQ(open()->refreshToken(), "R1");
    open()->clear();
    EXPECT_FALSE(kv.get(kAccessTokenKey));
}

TEST_F(TokenStoreTest, TwoDataDirectoriesHoldTwoSessions) {
    testing::TempDir other;
    // Only the directory and key-value file differ; the secret store is shared, so the digest in
    // the entry's key is all that keeps the sessions apart.
    SqliteKvStore otherKv{other.file("kv.sqlite3")};
    open()->store("A1", "R1");
    TokenStore second(otherKv, secrets, other.path());
    EXPECT_FALSE(second.hasAccessToken());
    second.store("B1", "S1");
    EXPECT_EQ(open()->accessToken(), "A1");
    EXPECT_NE(TokenStore::credentialKey(dir.path()), TokenStore::credentialKey(other.path()));
}

} // namespace
} // namespace brimvale::core
