// SPDX-License-Identifier: MIT
#pragma once

#include "support/json_text.h"

#include <mutex>
#include <optional>
#include <string>

namespace brimvale {
class KvStore;
}

namespace brimvale::core {

class AccountContext;
class KeychainClient;

inline constexpr const char* kLegacySettingsKey = "brimvale.settings.main";

// The per-account settings record in the key-value store under
// "brimvale.settings." + account id. The bring-your-own-key API key is never
// written there: it lives in memory and in the credential store only.
//
// The lock serialises each read-overlay-write; it is never held while the
// credential store works, because a desktop credential store may answer on
// the main thread, which may itself be waiting for this lock.
class SettingsStore {
  public:
    SettingsStore(KvStore& kv, AccountContext& account, KeychainClient& keychain)
        : m_kv(kv), m_account(account), m_keychain(keychain) {}

    static json::Json defaults();

    json::Json getSettings(); // never fails
    void saveSettings(const json::Json& record);
    json::Json updateLlmSettings(const json::Json& partial);
    json::Json updateBackupSettings(const json::Json& partial);
    json::Json setLibraryPath(const std::optional<std::string>& path);
    void clearInMemoryApiKey();
    void migrateSettings();
    void moveApiKeyToCredentialStore();
    std::optional<std::string> getApiKey();

    // Forgets the in-memory API key; called whenever the signed-in account
    // changes (sign-in, registration, sign-out, expiry, a new boot run).
    void resetSession();

  private:
    std::optional<std::string> settingsKey() const;
    json::Json readLocked();
    void saveLocked(const json::Json& record);
    json::Json apiKeyJson() const;
    void forgetApiKeyLocked();

    KvStore& m_kv;
    AccountContext& m_account;
    KeychainClient& m_keychain;
    std::mutex m_mutex; // one read-overlay-write at a time
    std::optional<std::string> m_apiKey;
    // Bumped whenever the in-memory key is replaced or forgotten, so a load
    // from the credential store that finishes late cannot bring back a key
    // of another account (or one the user has just removed).
    unsigned long long m_apiKeyGeneration = 0;
};

} // namespace brimvale::core
