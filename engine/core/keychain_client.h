// SPDX-License-Identifier: MIT
#pragma once

#include "support/secret_bytes.h"

#include <optional>
#include <string>

namespace brimvale {
class KvStore;
}

namespace brimvale::core {

class AccountContext;
class SecretStore;
struct KeychainKind;

// The client side of the credential store: per-account names, presence
// markers in the key-value store (so "is it there?" never asks the OS), and
// the one-time moves of secrets that earlier versions kept elsewhere.
// Store operations throw; load and clear operations never do (they log).
class KeychainClient {
public:
    KeychainClient(KvStore& kv, SecretStore& secrets, AccountContext& account)
        : m_kv(kv), m_secrets(secrets), m_account(account) {}

    void storeWrappedKey(const SecretBytes& masterKey);
    std::optional<SecretBytes> loadWrappedKey();
    void clearWrappedKey();
    bool hasWrappedKeyMarker();

    void storeByokKey(std::string apiKey);
    std::optional<std::string> loadByokKey();
    void clearByokKey();
    bool hasByokKeyMarker();

    void migrateLegacyKeychainToCurrentAccount();

private:
    std::string accountKey(const char* baseName) const; // throws without an account
    std::optional<std::string> loadText(const KeychainKind& kind);
    void storeText(const KeychainKind& kind, std::string value);
    void clearText(const KeychainKind& kind);
    bool hasMarker(const KeychainKind& kind);
    void setMarker(const KeychainKind& kind);
    void removeQuietly(const std::string& key);

    KvStore& m_kv;
    SecretStore& m_secrets;
    AccountContext& m_account;
};

} // namespace brimvale::core
