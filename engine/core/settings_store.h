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
class SettingsStore {
public:
    SettingsStore(KvStore& kv, AccountContext& account, KeychainClient& keychain)
        : m_kv(kv), m_account(account), m_keychain(keychain) {}

    static json::Json defaults();

    json::Json getSettings();             // never fails
    void saveSettings(const json::Json& record);
    json::Json updateLlmSettings(const json::Json& partial);
    json::Json updateBackupSettings(const json::Json& partial);
    json::Json setLibraryPath(const std::optional<std::string>& path);
    void clearInMemoryApiKey();
    void migrateSettings();
    void moveApiKeyToCredentialStore();
    std::optional<std::string> getApiKey();

    // Clears the in-memory state of one program run (sign-out, expiry).
    void resetSession();

private:
    std::optional<std::string> settingsKey() const;
    json::Json readLocked();
    void saveLocked(const json::Json& record);
    json::Json apiKeyJson() const;

    KvStore& m_kv;
    AccountContext& m_account;
    KeychainClient& m_keychain;
    std::mutex m_mutex; // one read-overlay-write at a time
    std::optional<std::string> m_apiKey;
};

} // namespace brimvale::core
