// SPDX-License-Identifier: MIT
#include "core/settings_store.h"

#include "core/account_context.h"
#include "core/keychain_client.h"
#include "support/kv_store.h"
#include "support/log.h"
#include "testing/memory_secret_store.h"
#include "testing/temp_dir.h"

#include <gtest/gtest.h>

namespace brimvale::core {
namespace {

using json::Json;

// Runs the settings store against a real SQLite key-value file in a temporary directory and an
// in-memory secret store. A test signs in by setting the account id, often plants a raw JSON
// record under "brimvale.settings." plus that id, calls the store, and compares what it returns
// with what landed on disk. The API key follows its own path: it shows in the returned settings
// while the record holds null in its place. Log lines are collected for each test, so refusals and
// failures can be checked by their text.
class SettingsStoreTest : public ::testing::Test {
protected:
    void SetUp() override {
        // The lambda writes into this fixture's logs, so it must not stay installed after the
        // test; the sink it replaces is kept for TearDown to put back.
        previousSink = log::setSink([this](const std::string& line) { logs.push_back(line); });
    }
    void TearDown() override { log::setSink(previousSink); }

    // Dereferences both the lookup and the parse, so it may be called only once a readable record
    // for that id has been written.
    Json stored(const std::string& id = "u1") { return *json::parse(*kv.get("brimvale.settings." + id)); }

    // Order matters from here on: kv opens a file inside dir, keychain takes kv, secrets and
    // account, and settings takes keychain. Members are built top down and destroyed in reverse.
    testing::TempDir dir;
    SqliteKvStore kv{dir.file("kv.sqlite3")};
    testing::MemorySecretStore secrets;
    AccountContext account;
    KeychainClient keychain{kv, secrets, account};
    SettingsStore settings{kv, account, keychain};
    std::vector<std::string> logs;
    log::Sink previousSink;
};

TEST_F(SettingsStoreTest, BeforeSignInReadsDefaultsAndRefusesWrites) {
    // Comparing the whole text pins the order of the fields as well as their default values.
    EXPECT_EQ(json::toCompactText(settings.getSettings()),
              R"({"libraryPath":null,"llm":{"mode":"platform","provider":null,"model":null,"apiKey":null},)"
              R"("backup":{"enabled":false,"lastBackupAt":null,"salt":null,"wrappedMKBase64":null,)"
              R"("wrappedMKNonceBase64":null,"wrappedMKPwdBase64":null,"wrappedMKPwdNonceBase64":null,)"
              R"("dismissedInSession":false,"permanentlyDismissed":false,"firstPromptedAt":null}})");
    settings.setLibraryPath("/x");
    // Scans by prefix because the refused write must leave no record under any id, not just under
    // an expected one.
    EXPECT_TRUE(kv.keysWithPrefix("brimvale.settings.").empty());
    EXPECT_EQ(logs, std::vector<std::string>{"[settings] saveSettings called without account context — write refused"});
}

TEST_F(SettingsStoreTest, OverlaysStoredFieldsOnDefaultsInFieldOrder) {
    account.set("u1");
    // One record covers each overlay rule: "extra" is unknown at the top level and is dropped,
    // "custom" is unknown inside backup and is kept, the missing llm mode is filled in, and a
    // stored apiKey reads as null.
    kv.set("brimvale.settings.u1",
           R"({"extra":1,"backup":{"enabled":true,"custom":"kept","salt":"c2FsdA=="},"llm":{"model":"m","apiKey":"leaked"}})");
    const Json s = settings.getSettings();
    EXPECT_EQ(s["libraryPath"], nullptr);
    EXPECT_EQ(json::toCompactText(s["llm"]), R"({"mode":"platform","provider":null,"model":"m","apiKey":null})");
    EXPECT_EQ(s["backup"]["firstPromptedAt"], nullptr);
    EXPECT_EQ(s["backup"]["enabled"], true);
    EXPECT_EQ(s["backup"]["custom"], "kept");
    EXPECT_FALSE(s.contains("extra"));

    // Updating one backup field rewrites the whole record, so this write also clears the planted
    // "extra" and "leaked" values from disk.
    settings.updateBackupSettings(Json{{"lastBackupAt", "2026-01-01T00:00:00.000Z"}});
    const Json written = stored();
    // rfind with position 0 can match only at the start, so a result of 0 means "begins with".
    EXPECT_EQ(json::toCompactText(written).rfind(R"({"libraryPath":null,"llm":{"mode":"platform",)", 0), 0u);
    EXPECT_FALSE(written.contains("extra"));
    EXPECT_EQ(written["backup"]["custom"], "kept");
    EXPECT_EQ(written["llm"]["apiKey"], nullptr);
}

TEST_F(SettingsStoreTest, UnreadableRecordReadsAsDefaults) {
    account.set("u1");
    // The first text is broken JSON; the other two parse, but to an array and a string instead of
    // an object.
    for (const char* bad : {"{not json", "[1,2]", "\"text\""}) {
        kv.set("brimvale.settings.u1", bad);
        EXPECT_EQ(settings.getSettings(), SettingsStore::defaults()) << bad;
    }
}

TEST_F(SettingsStoreTest, ApiKeyLivesInMemoryAndNeverInTheStore) {
    account.set("u1");
    Json s = settings.updateLlmSettings(Json{{"mode", "byok"}, {"provider", "openai"}, {"apiKey", "sk-1"}});
    EXPECT_EQ(s["llm"]["apiKey"], "sk-1");
    EXPECT_EQ(stored()["llm"]["apiKey"], nullptr);
    // Searches the raw text, so the key would be noticed under any field name.
    EXPECT_EQ(kv.get("brimvale.settings.u1")->find("sk-1"), std::string::npos);
    // A partial record without apiKey leaves the in-memory key alone.
    s = settings.updateLlmSettings(Json{{"model", "gpt"}});
    EXPECT_EQ(s["llm"]["apiKey"], "sk-1");
    EXPECT_EQ(s["llm"]["mode"], "byok");
    // Given as null, it is forgotten.
    s = settings.updateLlmSettings(Json{{"apiKey", nullptr}});
    EXPECT_EQ(s["llm"]["apiKey"], nullptr);
    EXPECT_EQ(settings.getApiKey(), std::nullopt);
}

TEST_F(SettingsStoreTest, StrayApiKeyMovesToCredentialStoreEvenWhenItRefuses) {
    // The first pass has a willing credential store, the second a refusing one. Each uses its own
    // id, so the entry and marker left for u1 cannot satisfy the checks for u2.
    for (bool refuse : {false, true}) {
        SCOPED_TRACE(refuse);
        account.set(refuse ? "u2" : "u1");
        const std::string id = *account.get();
        secrets.failWrite = refuse ? std::optional<std::string>("locked") : std::nullopt;
        kv.set("brimvale.settings." + id, R"({"libraryPath":"/lib","llm":{"mode":"byok","apiKey":"sk-stray"}})");
        settings.resetSession();
        settings.moveApiKeyToCredentialStore();
        EXPECT_EQ(stored(id)["llm"]["apiKey"], nullptr);
        EXPECT_EQ(stored(id)["libraryPath"], "/lib");
        // In the refusing pass there is neither an entry nor a marker to read from, so the key can
        // only come from memory.
        EXPECT_EQ(settings.getApiKey(), "sk-stray");
        EXPECT_EQ(secrets.entries.count("byok-key:" + id), refuse ? 0u : 1u);
        // The marker follows the entry: a refused write must not leave a marker that points at
        // nothing.
        EXPECT_EQ(kv.get("brimvale.keychain.has_byok:" + id).has_value(), !refuse);
    }
    EXPECT_EQ(logs.back(), "[settings] byok keychain migrate failed: keychain store failed: locked");
}

TEST_F(SettingsStoreTest, ApiKeyComesFromCredentialStoreOnlyWithMarker) {
    account.set("u1");
    secrets.entries["byok-key:u1"] = "sk-kept";
    EXPECT_EQ(settings.getApiKey(), std::nullopt); // no marker: the store is not asked
    kv.set("brimvale.keychain.has_byok:u1", "1");
    EXPECT_EQ(settings.getApiKey(), "sk-kept");
    // With the entry gone, a second correct answer can only come from memory.
    secrets.entries.clear();
    EXPECT_EQ(settings.getApiKey(), "sk-kept"); // remembered in memory
    settings.clearInMemoryApiKey();
    EXPECT_EQ(settings.getSettings()["llm"]["apiKey"], nullptr);
}

TEST_F(SettingsStoreTest, MigratesEarlierSettingsOnceWithoutOverwriting) {
    account.set("u1");
    kv.set(kLegacySettingsKey, R"({"libraryPath":"/old"})");
    settings.migrateSettings();
    EXPECT_EQ(stored()["libraryPath"], "/old");
    EXPECT_FALSE(kv.get(kLegacySettingsKey));

    // The second account already has a record, so the earlier settings are dropped instead of
    // merged, and their key is removed all the same.
    account.set("u2");
    kv.set("brimvale.settings.u2", R"({"libraryPath":"/mine"})");
    kv.set(kLegacySettingsKey, R"({"libraryPath":"/old"})");
    settings.migrateSettings();
    EXPECT_EQ(stored("u2")["libraryPath"], "/mine");
    EXPECT_FALSE(kv.get(kLegacySettingsKey));
}

} // namespace
} // namespace brimvale::core
