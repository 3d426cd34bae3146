// SPDX-License-Identifier: MIT
#pragma once

#include "support/errors.h"

#include <optional>
#include <string>
#include <string_view>

namespace brimvale::core {

// A failure of the credential-store commands; its message is the exact text
// the page receives ("keychain key not allowed: backup-mk:", ...).
class SecretStoreError : public Error {
public:
    explicit SecretStoreError(const std::string& message) : Error("SecretStoreError", message) {}
};

// What a backend throws: whether creating the entry or the operation itself
// failed, and the underlying reason text.
struct SecretBackendFailure {
    enum class Stage { EntryInit, Operation };
    Stage stage;
    std::string reason;
};

// The operating system's credential store under the service name "brimvale",
// account = key. The public operations are the store_secret, load_secret and
// delete_secret commands: they check the key allowlist (here and nowhere
// else), turn backend failures into their exact texts, and wipe the received
// secret. Backends implement only the three protected entry operations.
class SecretStore {
public:
    virtual ~SecretStore() = default;

    // The value is wiped in place (its whole allocation) whatever the outcome.
    void storeSecret(const std::string& key, std::string&& valueB64);
    std::optional<std::string> loadSecret(const std::string& key);
    void deleteSecret(const std::string& key);

    // "backup-mk" or "byok-key", alone or followed by ":" and 1 to 64 ASCII
    // letters, digits or hyphens.
    static bool isAllowedKey(std::string_view key);

    // The engine's own entries (the session tokens), under keys the page can
    // never name: "session:" and 1 to 64 letters, digits or hyphens. Backend
    // failures throw SecretStoreError.
    void storeEngineSecret(const std::string& key, const std::string& value);
    std::optional<std::string> loadEngineSecret(const std::string& key);
    void deleteEngineSecret(const std::string& key);

protected:
    // Each throws SecretBackendFailure on failure.
    virtual void writeEntry(const std::string& key, const std::string& value) = 0;
    virtual std::optional<std::string> readEntry(const std::string& key) = 0; // nothing: no entry
    virtual void removeEntry(const std::string& key) = 0; // no entry is success
};

} // namespace brimvale::core
