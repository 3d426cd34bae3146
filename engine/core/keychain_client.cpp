// SPDX-License-Identifier: MIT
#include "core/keychain_client.h"

#include "core/account_context.h"
#include "core/secret_store.h"
#include "support/base64.h"
#include "support/errors.h"
#include "support/json_text.h"
#include "support/kv_store.h"
#include "support/log.h"

#include <sodium.h>

namespace brimvale::core {

// What differs between the master key and the API key.
struct KeychainKind {
    // Forms the entry name in the secret store: "backup-mk" for account "u1" gives "backup-mk:u1".
    // Used alone, it names the account-less entry that migrateLegacyKeychainToCurrentAccount
    // moves.
    const char* baseName;
    const char* marker;       // + ":" + account id; alone, the account-less marker of earlier versions
    const char* legacyCopy;   // key-value entry of earlier versions
    bool legacyIsJson;        // {"wrapped": base64} rather than the plain text
    // These prefixes differ per kind, so a log line tells which secret and which step failed.
    // logFailure appends a space and the error text, hence the closing colon.
    const char* loadFailed;
    const char* legacyFailed;
    const char* deleteFailed;
};

// Initialised by position, so the values must follow the field order of KeychainKind; two
// neighbouring strings swapped would still compile.
static const KeychainKind kMasterKey{
    "backup-mk",
    "brimvale.keychain.has_backup_mk",
    "brimvale.wrapped_mk",
    true,
    "[keychain] load_secret failed:",
    "[keychain] legacy migration failed:",
    "[keychain] delete_secret failed:"};

static const KeychainKind kByok{
    "byok-key",
    "brimvale.keychain.has_byok",
    "brimvale.byok_key",
    false,
    "[keychain] load_byok failed:",
    "[keychain] legacy byok migration failed:",
    "[keychain] delete_byok failed:"};

namespace {

const KeychainKind* masterKeyKind() { return &kMasterKey; }
const KeychainKind* byokKind() { return &kByok; }

void logFailure(const char* prefix, const std::exception& error) {
    log::raw(std::string(prefix) + " " + error.what());
}

} // namespace

// Throws instead of falling back to the bare base name, which is itself a valid entry name and
// would be shared between accounts. loadText and clearText call this inside a try block and log
// the failure; storeText lets it reach the caller.
std::string KeychainClient::accountKey(const char* baseName) const {
    const auto id = m_account.get();
    if (!id) throw Error("Error", "[keychain] account context not set — refusing to touch keychain");
    return std::string(baseName) + ":" + *id;
}

void KeychainClient::removeQuietly(const std::string& key) {
    try {
        m_kv.remove(key);
    } catch (const std::exception&) {
    }
}

// Answers from the key-value store alone. No account, no entry, a failed read and a value other
// than exactly "1" all count as absent.
bool KeychainClient::hasMarker(const KeychainKind& kind) {
    const auto id = m_account.get();
    if (!id) return false;
    try {
        const auto value = m_kv.get(std::string(kind.marker) + ":" + *id);
        return value && *value == "1";
    } catch (const std::exception&) {
        return false;
    }
}

// A failed write is dropped: callers come here only after the secret itself has been stored, and
// that result should stand.
void KeychainClient::setMarker(const KeychainKind& kind) {
    const auto id = m_account.get();
    if (!id) return;
    try {
        m_kv.set(std::string(kind.marker) + ":" + *id, "1");
    } catch (const std::exception&) {
    }
}

// The order matters. If accountKey or storeSecret throws, no marker is set for a secret that was
// not stored, and the legacy copy is still there.
void KeychainClient::storeText(const KeychainKind& kind, std::string value) {
    m_secrets.storeSecret(accountKey(kind.baseName), std::move(value));
    setMarker(kind);
    removeQuietly(kind.legacyCopy);
}

// Tries the account's entry first, then the legacy key-value copy, which it moves into the secret
// store on the way. A failed read is logged and treated like a missing or empty entry, so the
// legacy step still runs.
std::optional<std::string> KeychainClient::loadText(const KeychainKind& kind) {
    try {
        auto value = m_secrets.loadSecret(accountKey(kind.baseName));
        if (value && !value->empty()) {
            removeQuietly(kind.legacyCopy);
            return value;
        }
    } catch (const std::exception& error) {
        logFailure(kind.loadFailed, error);
    }
    try {
        auto legacy = m_kv.get(kind.legacyCopy);
        if (legacy) {
            std::string text = *legacy;
            if (kind.legacyIsJson) {
                const auto parsed = json::parse(*legacy);
                // Checked before anything is written, so a malformed record is logged and stays
                // where it is instead of being stored as a key.
                if (!parsed || !parsed->is_object() || !parsed->contains("wrapped") ||
                    !(*parsed)["wrapped"].is_string())
                    throw Error("Error", "legacy entry is not a wrapped-key record");
                text = (*parsed)["wrapped"].get<std::string>();
            }
            // storeSecret wipes the string it receives, so it gets a copy and text survives to be
            // returned. If accountKey or storeSecret throws, the legacy copy is not yet removed
            // and a later load can try again.
            m_secrets.storeSecret(accountKey(kind.baseName), std::string(text));
            removeQuietly(kind.legacyCopy);
            setMarker(kind);
            return text;
        }
    } catch (const std::exception& error) {
        logFailure(kind.legacyFailed, error);
    }
    return std::nullopt;
}

void KeychainClient::clearText(const KeychainKind& kind) {
    try {
        m_secrets.deleteSecret(accountKey(kind.baseName));
    } catch (const std::exception& error) {
        logFailure(kind.deleteFailed, error);
    }
    // Without an account no marker name can be built, so per-account markers stay. The legacy copy
    // has no account in its name and is removed either way.
    if (const auto id = m_account.get()) removeQuietly(std::string(kind.marker) + ":" + *id);
    removeQuietly(kind.legacyCopy);
}

void KeychainClient::storeWrappedKey(const SecretBytes& masterKey) {
    storeText(*masterKeyKind(), base64::encode(masterKey.data(), masterKey.size()));
}

std::optional<SecretBytes> KeychainClient::loadWrappedKey() {
    auto text = loadText(*masterKeyKind());
    if (!text) return std::nullopt;
    auto bytes = base64::decode(*text);
    // Wiped before the result is checked, so the encoded key is cleared on the failure path too.
    wipe(*text);
    if (!bytes) {
        log::raw("[keychain] load_secret failed: stored master key is not base64");
        return std::nullopt;
    }
    SecretBytes key(bytes->data(), bytes->size());
    // Runs only after key has been built from these bytes. sodium_memzero is used because the
    // compiler may drop a plain memset on a buffer that is about to be freed.
    sodium_memzero(bytes->data(), bytes->size());
    return key;
}

void KeychainClient::clearWrappedKey() { clearText(*masterKeyKind()); }

bool KeychainClient::hasWrappedKeyMarker() { return hasMarker(*masterKeyKind()); }

void KeychainClient::storeByokKey(std::string apiKey) { storeText(*byokKind(), std::move(apiKey)); }

std::optional<std::string> KeychainClient::loadByokKey() { return loadText(*byokKind()); }

void KeychainClient::clearByokKey() { clearText(*byokKind()); }

bool KeychainClient::hasByokKeyMarker() { return hasMarker(*byokKind()); }

void KeychainClient::migrateLegacyKeychainToCurrentAccount() {
    const auto id = m_account.get();
    if (!id) return;
    for (const KeychainKind* kind : {masterKeyKind(), byokKind()}) {
        // One try block per kind, so a failure with the master key does not keep the API key from
        // being moved.
        try {
            auto old = m_secrets.loadSecret(kind->baseName);
            if (old && !old->empty()) {
                const std::string perAccount = std::string(kind->baseName) + ":" + *id;
                auto current = m_secrets.loadSecret(perAccount);
                // A non-empty per-account value wins and the account-less one is then just
                // deleted; an empty one counts as missing and is overwritten.
                if (!current || current->empty()) {
                    m_secrets.storeSecret(perAccount, std::string(*old));
                    setMarker(*kind);
                }
                if (current) wipe(*current);
                wipe(*old);
                // Deleted last: if the store above throws, the old entry is still there for
                // another run.
                m_secrets.deleteSecret(kind->baseName);
            }
        } catch (const std::exception& error) {
            log::raw(std::string("[keychain] legacy migrate failed for ") + kind->baseName + ": " +
                     error.what());
        }
        // Outside the try block, so the account-less marker goes even when the move failed;
        // hasMarker does not read it.
        removeQuietly(kind->marker);
    }
}

} // namespace brimvale::core
