// SPDX-License-Identifier: MIT
#include "core/secret_store.h"

#include "testing/memory_secret_store.h"

#include <gtest/gtest.h>

namespace brimvale::core {
namespace {

// Pins down the behaviour of SecretStore that callers can observe: which keys are allowed, the
// exact text of each failure, that a missing entry is no error, and that a received secret is
// wiped. The allowlist is tested as a pure function over a table. The other tests go through an
// in-memory backend whose fail fields make a chosen step fail with a given reason.
TEST(SecretStoreAllowlist, AcceptsBaseNamesAndShortAsciiSuffixes) {
    const std::string s64(64, 'a'), s65(65, 'a');
    const struct {
        std::string key;
        bool allowed;
    } rows[] = {
        {"backup-mk", true},
        {"byok-key", true},
        {"backup-mk:3f2a9c1e-7b4d-4e8f-a1b2-c3d4e5f60718", true},
        {"byok-key:" + s64, true},
        {"byok-key:" + s65, false},
        {"byok-key:", false},
        {"backup-mk:a_b", false},
        {"backup-mk:a.b", false},
        {"backup-mk:a b", false},
        {"backup-mk:é", false},
        {"backup-mk:a:b", false},
        {"other:abc", false},
        {"backup-mkx", false},
        {"BACKUP-MK", false},
        {"", false},
        {":abc", false},
    };
    for (const auto& row : rows) EXPECT_EQ(SecretStore::isAllowedKey(row.key), row.allowed) << row.key;
}

TEST(SecretStore, RefusesKeysWithTheExactText) {
    testing::MemorySecretStore store;
    // Fails when the call returns normally, too, so a key that is wrongly accepted does not pass
    // unnoticed.
    const auto expectMessage = [](auto&& call, const std::string& message) {
        try {
            call();
            ADD_FAILURE() << "expected " << message;
        } catch (const SecretStoreError& e) {
            EXPECT_EQ(std::string(e.what()), message);
        }
    };
    expectMessage([&] { store.storeSecret("byok-key:", "v"); }, "keychain key not allowed: byok-key:");
    expectMessage([&] { store.loadSecret("x y"); }, "keychain key not allowed: x y");
    expectMessage([&] { store.deleteSecret("backup-mk:a_b"); }, "keychain key not allowed: backup-mk:a_b");
    // The refused store must not have reached the backend.
    EXPECT_TRUE(store.entries.empty());

    store.failInit = "no backend";
    expectMessage([&] { store.loadSecret("byok-key"); }, "keychain entry init failed: no backend");
    // Cleared first, so the failures below come from the operations themselves and show their own
    // prefixes instead of the entry-init text.
    store.failInit.reset();
    store.failWrite = "locked";
    expectMessage([&] { store.storeSecret("byok-key", "v"); }, "keychain store failed: locked");
    store.failRead = "denied";
    expectMessage([&] { store.loadSecret("byok-key"); }, "keychain load failed: denied");
    store.failRemove = "busy";
    expectMessage([&] { store.deleteSecret("byok-key"); }, "keychain delete failed: busy");
}

// Storing under an existing key replaces the value, and both loading and deleting a missing entry
// succeed, so callers need no existence check beforehand.
TEST(SecretStore, StoresLoadsDeletesAndTreatsMissingAsNothing) {
    testing::MemorySecretStore store;
    EXPECT_EQ(store.loadSecret("backup-mk:u1"), std::nullopt);
    store.storeSecret("backup-mk:u1", "AAEC");
    store.storeSecret("backup-mk:u1", "AwQF"); // replaces
    EXPECT_EQ(store.loadSecret("backup-mk:u1"), "AwQF");
    store.deleteSecret("backup-mk:u1");
    store.deleteSecret("backup-mk:u1"); // deleting twice succeeds
    EXPECT_EQ(store.loadSecret("backup-mk:u1"), std::nullopt);
}

TEST(SecretStore, WipesTheReceivedValueOnSuccessAndFailure) {
    for (bool fail : {false, true}) {
        testing::MemorySecretStore store;
        if (fail) store.failWrite = "locked";
        std::string secret = "c2IhqyF3ZQMnlV1sIDzvyMamdN6zkc3uk24r"; // longer than the inline buffer
        // Address and capacity are noted before the call because the test later reads the raw
        // allocation, beyond the string's then empty length.
        const char* buffer = secret.data();
        const size_t capacity = secret.capacity();
        try {
            // std::move only casts here. storeSecret takes an rvalue reference and wipes through
            // it, so secret keeps its allocation.
            store.storeSecret("byok-key:u1", std::move(secret));
        } catch (const SecretStoreError&) {
        }
        EXPECT_EQ(store.entries.count("byok-key:u1"), fail ? 0u : 1u);
        // Must hold before the buffer is read below; if the string had been reallocated, the old
        // pointer would dangle.
        ASSERT_EQ(secret.data(), buffer); // same allocation, still ours to read
        EXPECT_TRUE(secret.empty());
        // Compares the full capacity, not just the former length, so no leftover byte of the
        // secret goes undetected.
        EXPECT_EQ(std::string(buffer, capacity), std::string(capacity, '\0'));
    }
}

} // namespace
} // namespace brimvale::core
