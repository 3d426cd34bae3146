// SPDX-License-Identifier: MIT
#include "core/token_store.h"

#include "core/secret_store.h"
#include "support/json_text.h"
#include "support/kv_store.h"
#include "support/log.h"
#include "support/secret_bytes.h"
#include "support/sha256.h"

#include <filesystem>

namespace brimvale::core {
namespace {

// Holds an access and a refresh token in memory, backed by one credential store entry with both as
// a JSON object, or by two key-value entries when that store throws. The first read loads them
// under the mutex and later reads answer from memory; storing or clearing also counts as loaded.
// When tokens are saved or moved, the plain copies are deleted only after the credential store has
// accepted the pair. Key-value errors are swallowed, so a failing local store looks like an empty
// one.
std::optional<std::string> readOrNothing(KvStore& kv, const char* key) {
    try {
        return kv.get(key);
    } catch (const std::exception&) {
        return std::nullopt;
    }
}

} // namespace

std::string TokenStore::credentialKey(const std::string& dataDir) {
    std::error_code ec;
    // The canonical form gives one key for different spellings of a directory, such as a relative
    // path or a symlink, and "weakly" allows parts that do not exist yet. On an error the path is
    // hashed as given.
    const auto absolute = std::filesystem::weakly_canonical(dataDir, ec);
    return "session:" + sha256Hex(ec ? dataDir : absolute.string()).substr(0, 32);
}

TokenStore::TokenStore(KvStore& kv, SecretStore& secrets, const std::string& dataDir)
    : m_kv(kv), m_secrets(secrets), m_key(credentialKey(dataDir)) {}

TokenStore::~TokenStore() { forget(); }

// Wipes the strings first, since reset alone would free memory that still holds the token text.
// m_loaded is left alone, so callers set it themselves.
void TokenStore::forget() noexcept {
    if (m_tokens) {
        wipe(m_tokens->access);
        wipe(m_tokens->refresh);
    }
    m_tokens.reset();
}

std::optional<TokenStore::Tokens> TokenStore::readKv() {
    auto access = readOrNothing(m_kv, kAccessTokenKey);
    auto refresh = readOrNothing(m_kv, kRefreshTokenKey);
    // One key is enough to count as a session; the missing token becomes an empty string, which is
    // why hasAccessToken also tests for empty.
    if (!access && !refresh) return std::nullopt;
    return Tokens{access.value_or(""), refresh.value_or("")};
}

void TokenStore::writeKv(const Tokens& tokens) {
    try {
        m_kv.set(kAccessTokenKey, tokens.access);
        m_kv.set(kRefreshTokenKey, tokens.refresh);
    } catch (const std::exception&) {
    }
}

void TokenStore::removeKv() {
    for (const char* key : {kAccessTokenKey, kRefreshTokenKey}) {
        // The try is inside the loop so that a failure on one key does not keep the other from
        // being removed.
        try {
            m_kv.remove(key);
        } catch (const std::exception&) {
        }
    }
}

// The caller must hold m_mutex, also while using the returned reference to m_tokens; the getters
// therefore copy the string out before they unlock.
const std::optional<TokenStore::Tokens>& TokenStore::loadLocked() {
    if (m_loaded) return m_tokens;
    // Set before the attempt, so a failing store is asked once and its outcome, even an empty one,
    // stands until store() or clear().
    m_loaded = true;
    std::optional<std::string> text;
    try {
        text = m_secrets.loadEngineSecret(m_key);
    } catch (const SecretStoreError& e) {
        log::line("[auth]", std::string("credential store unavailable, using the local store: ") + e.what());
        m_tokens = readKv();
        return m_tokens;
    }
    if (text) {
        const auto parsed = json::parse(*text);
        wipe(*text);
        // An entry that is not a JSON object leaves no tokens, and the key-value store is not
        // consulted in that case.
        if (parsed && parsed->is_object())
            m_tokens = Tokens{parsed->value("access", std::string()), parsed->value("refresh", std::string())};
        return m_tokens;
    }
    // Tokens an older version kept in the clear move to the credential store.
    m_tokens = readKv();
    if (m_tokens) {
        std::string value = json::toText(json::Json{{"access", m_tokens->access}, {"refresh", m_tokens->refresh}});
        try {
            // Stores first and removes second: if the store refuses, the plain copy is still there
            // for the next start.
            m_secrets.storeEngineSecret(m_key, value);
            removeKv();
        } catch (const SecretStoreError&) {
        }
        wipe(value);
    }
    return m_tokens;
}

std::optional<std::string> TokenStore::accessToken() {
    std::lock_guard lock(m_mutex);
    const auto& tokens = loadLocked();
    if (!tokens) return std::nullopt;
    return tokens->access;
}

std::optional<std::string> TokenStore::refreshToken() {
    std::lock_guard lock(m_mutex);
    const auto& tokens = loadLocked();
    if (!tokens) return std::nullopt;
    return tokens->refresh;
}

void TokenStore::store(const std::string& access, const std::string& refresh) {
    std::lock_guard lock(m_mutex);
    forget();
    m_loaded = true;
    m_tokens = Tokens{access, refresh};
    std::string value = json::toText(json::Json{{"access", access}, {"refresh", refresh}});
    try {
        m_secrets.storeEngineSecret(m_key, value);
        removeKv();
    } catch (const SecretStoreError& e) {
        log::line("[auth]", std::string("credential store unavailable, session kept in the local store: ") +
                                e.what());
        // Lets a later process find the session, because loadLocked falls back to these keys when
        // the credential store throws.
        writeKv(*m_tokens);
    }
    wipe(value);
}

void TokenStore::clear() {
    std::lock_guard lock(m_mutex);
    forget();
    m_loaded = true;
    try {
        m_secrets.deleteEngineSecret(m_key);
    } catch (const SecretStoreError&) {
    }
    // Runs even if the deletion above threw, since the tokens may be in the key-value store for
    // that very reason.
    removeKv();
}

bool TokenStore::hasAccessToken() {
    // accessToken() takes the mutex, which is not recursive, so this method must not lock it
    // itself.
    const auto token = accessToken();
    return token && !token->empty();
}

} // namespace brimvale::core
