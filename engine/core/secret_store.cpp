// SPDX-License-Identifier: MIT
#include "core/secret_store.h"

#include "support/secret_bytes.h"

namespace brimvale::core {
namespace {

// Guards access to the credential entries and gives their failures fixed texts. Each public
// operation checks the key first, then calls the matching entry operation of the backend, and
// turns a SecretBackendFailure into a SecretStoreError. There are two separate key families: the
// base names here, alone or with an account suffix, and the "session:" keys of the engine
// operations. Neither check accepts a key of the other family.
constexpr std::string_view kBaseNames[] = {"backup-mk", "byok-key"};

// Compares against explicit ASCII ranges, so the result does not depend on the locale and the
// bytes of a UTF-8 letter such as "é" are refused. The length must be 1 to 64.
bool isSuffix(std::string_view suffix) {
    if (suffix.empty() || suffix.size() > 64) return false;
    for (char c : suffix) {
        const bool ok = (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-';
        if (!ok) return false;
    }
    return true;
}

void checkKey(const std::string& key) {
    if (!SecretStore::isAllowedKey(key)) throw SecretStoreError("keychain key not allowed: " + key);
}

void checkEngineKey(const std::string& key) {
    constexpr std::string_view base = "session:";
    // For a key shorter than "session:" the comparison already differs, so substr is not reached
    // with a start past the end, which would throw std::out_of_range. "session:" alone leaves an
    // empty suffix and is refused.
    if (key.compare(0, base.size(), base) != 0 || !isSuffix(std::string_view(key).substr(base.size())))
        throw SecretStoreError("keychain key not allowed: " + key);
}

// A failure to create the entry has one text whatever the operation; only operation failures use
// the caller's prefix. Being noreturn, it lets the load functions end in a catch block without a
// return value.
[[noreturn]] void rethrow(const SecretBackendFailure& failure, const char* operationPrefix) {
    if (failure.stage == SecretBackendFailure::Stage::EntryInit)
        throw SecretStoreError("keychain entry init failed: " + failure.reason);
    throw SecretStoreError(operationPrefix + failure.reason);
}

} // namespace

bool SecretStore::isAllowedKey(std::string_view key) {
    for (std::string_view base : kBaseNames) {
        if (key == base) return true;
        // The size test also keeps the index below in range. "byok-key:" has 9 characters against
        // a base of 8, and 9 <= 9 skips it, so a bare colon is refused.
        if (key.size() <= base.size() + 1 || key.substr(0, base.size()) != base ||
            key[base.size()] != ':')
            continue;
        // Returns at once, even for a bad suffix: a key that starts with one base name and a colon
        // cannot match the other.
        return isSuffix(key.substr(base.size() + 1));
    }
    return false;
}

void SecretStore::storeSecret(const std::string& key, std::string&& valueB64) {
    // Set up before checkKey, so the value is wiped even when the key is refused or the backend
    // throws.
    struct WipeOnExit {
        std::string& text;
        ~WipeOnExit() { wipe(text); }
    } guard{valueB64};
    checkKey(key);
    try {
        writeEntry(key, valueB64);
    } catch (const SecretBackendFailure& failure) {
        rethrow(failure, "keychain store failed: ");
    }
}

std::optional<std::string> SecretStore::loadSecret(const std::string& key) {
    checkKey(key);
    try {
        return readEntry(key);
    } catch (const SecretBackendFailure& failure) {
        rethrow(failure, "keychain load failed: ");
    }
}

void SecretStore::deleteSecret(const std::string& key) {
    checkKey(key);
    try {
        removeEntry(key);
    } catch (const SecretBackendFailure& failure) {
        rethrow(failure, "keychain delete failed: ");
    }
}

// Takes the value by const reference, so unlike storeSecret it leaves the caller's string
// untouched.
void SecretStore::storeEngineSecret(const std::string& key, const std::string& value) {
    checkEngineKey(key);
    try {
        writeEntry(key, value);
    } catch (const SecretBackendFailure& failure) {
        rethrow(failure, "keychain store failed: ");
    }
}

std::optional<std::string> SecretStore::loadEngineSecret(const std::string& key) {
    checkEngineKey(key);
    try {
        return readEntry(key);
    } catch (const SecretBackendFailure& failure) {
        rethrow(failure, "keychain load failed: ");
    }
}

void SecretStore::deleteEngineSecret(const std::string& key) {
    checkEngineKey(key);
    try {
        removeEntry(key);
    } catch (const SecretBackendFailure& failure) {
        rethrow(failure, "keychain delete failed: ");
    }
}

} // namespace brimvale::core
