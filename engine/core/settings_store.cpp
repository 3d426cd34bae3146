// SPDX-License-Identifier: MIT
#include "core/settings_store.h"

#include "core/account_context.h"
#include "core/keychain_client.h"
#include "support/kv_store.h"
#include "support/log.h"
#include "support/secret_bytes.h"

namespace brimvale::core {

using json::Json;

// Keeps one settings record per account as JSON text and overlays the API key from memory on each
// read. Updates follow one path under the lock: readLocked merges the stored record over these
// defaults, the change is applied, and saveLocked writes it back with the key nulled. The key
// itself comes from the credential store through getApiKey, or from an older plain-text record
// through moveApiKeyToCredentialStore. Both release the lock while the credential store works and
// compare a generation counter afterwards.
Json SettingsStore::defaults() {
    Json record = Json::object();
    record["libraryPath"] = nullptr;
    record["llm"] =
        Json{{"mode", "platform"}, {"provider", nullptr}, {"model", nullptr}, {"apiKey", nullptr}};
    record["backup"] = Json{{"enabled", false},
                            {"lastBackupAt", nullptr},
                            {"salt", nullptr},
                            {"wrappedMKBase64", nullptr},
                            {"wrappedMKNonceBase64", nullptr},
                            {"wrappedMKPwdBase64", nullptr},
                            {"wrappedMKPwdNonceBase64", nullptr},
                            {"dismissedInSession", false},
                            {"permanentlyDismissed", false},
                            {"firstPromptedAt", nullptr}};
    return record;
}

// Nothing without an account. Reads then fall back to defaults and writes are refused, so settings
// are not written under a shared name.
std::optional<std::string> SettingsStore::settingsKey() const {
    const auto id = m_account.get();
    if (!id) return std::nullopt;
    return "brimvale.settings." + *id;
}

Json SettingsStore::apiKeyJson() const {
    return m_apiKey ? Json(*m_apiKey) : Json(nullptr);
}

// The caller must hold m_mutex. A missing account, failed read, missing entry or unparsable text
// each gives the defaults plus the in-memory key.
Json SettingsStore::readLocked() {
    Json record = defaults();
    record["llm"]["apiKey"] = apiKeyJson();
    const auto key = settingsKey();
    if (!key) return record;
    std::optional<std::string> text;
    try {
        text = m_kv.get(*key);
    } catch (const std::exception&) {
        return record;
    }
    if (!text) return record;
    const auto stored = json::parse(*text);
    if (!stored || !stored->is_object()) return record;

    if (const auto it = stored->find("libraryPath"); it != stored->end()) record["libraryPath"] = *it;
    for (const char* section : {"llm", "backup"}) {
        const auto it = stored->find(section);
        // A section that is missing or not an object keeps its defaults. Otherwise fields are
        // copied one by one, so a record with only "model" under "llm" still gets "mode" as
        // "platform".
        if (it == stored->end() || !it->is_object()) continue;
        for (auto field = it->begin(); field != it->end(); ++field)
            record[section][field.key()] = field.value();
    }
    // Set again because the merge may have copied an "apiKey" field from the stored record; memory
    // is the only source for it.
    record["llm"]["apiKey"] = apiKeyJson();
    return record;
}

void SettingsStore::saveLocked(const Json& record) {
    const auto key = settingsKey();
    if (!key) {
        log::raw("[settings] saveSettings called without account context — write refused");
        return;
    }
    // Only the three known top-level fields are kept, in their order.
    Json out = Json::object();
    out["libraryPath"] = record.contains("libraryPath") ? record["libraryPath"] : Json(nullptr);
    out["llm"] = record.contains("llm") && record["llm"].is_object() ? record["llm"] : Json::object();
    // Nulled in the outgoing copy only. The record that the update methods return to their caller
    // still carries the key.
    out["llm"]["apiKey"] = nullptr;
    out["backup"] =
        record.contains("backup") && record["backup"].is_object() ? record["backup"] : Json::object();
    try {
        m_kv.set(*key, json::toCompactText(out));
    } catch (const std::exception&) {
    }
}

Json SettingsStore::getSettings() {
    std::lock_guard lock(m_mutex);
    return readLocked();
}

void SettingsStore::saveSettings(const Json& record) {
    std::lock_guard lock(m_mutex);
    saveLocked(record);
}

// Fields in partial replace those in the record and the others stay. "apiKey" also changes the
// in-memory key: a string replaces it, while null or another type just forgets it. Without that
// field the key is left alone.
Json SettingsStore::updateLlmSettings(const Json& partial) {
    std::lock_guard lock(m_mutex);
    Json record = readLocked();
    if (partial.is_object()) {
        for (auto it = partial.begin(); it != partial.end(); ++it)
            record["llm"][it.key()] = it.value();
        if (const auto it = partial.find("apiKey"); it != partial.end()) {
            // Called before the new key is assigned, so the old text is wiped and the generation
            // moves on; a getApiKey load already running will then discard its result.
            forgetApiKeyLocked();
            if (it->is_string()) m_apiKey = it->get<std::string>();
        }
    }
    saveLocked(record);
    return record;
}

Json SettingsStore::updateBackupSettings(const Json& partial) {
    std::lock_guard lock(m_mutex);
    Json record = readLocked();
    if (partial.is_object())
        for (auto it = partial.begin(); it != partial.end(); ++it)
            record["backup"][it.key()] = it.value();
    saveLocked(record);
    return record;
}

Json SettingsStore::setLibraryPath(const std::optional<std::string>& path) {
    std::lock_guard lock(m_mutex);
    Json record = readLocked();
    record["libraryPath"] = path ? Json(*path) : Json(nullptr);
    saveLocked(record);
    return record;
}

// The caller must hold m_mutex. The text is wiped first because reset would free the string
// without clearing its memory. The generation rises even when no key was held, since a load may be
// under way at that moment.
void SettingsStore::forgetApiKeyLocked() {
    if (m_apiKey) wipe(*m_apiKey);
    m_apiKey.reset();
    ++m_apiKeyGeneration;
}

void SettingsStore::clearInMemoryApiKey() {
    std::lock_guard lock(m_mutex);
    forgetApiKeyLocked();
    saveLocked(readLocked());
}

// Hands the legacy record to the current account, once. An account that already has settings keeps
// them, and the legacy record is dropped.
void SettingsStore::migrateSettings() {
    std::lock_guard lock(m_mutex);
    const auto key = settingsKey();
    if (!key) return;
    try {
        const auto old = m_kv.get(kLegacySettingsKey);
        if (!old) return;
        if (!m_kv.get(*key)) m_kv.set(*key, *old);
        // Reached only if the copy did not throw, so a failed write leaves the legacy record for
        // another attempt.
        m_kv.remove(kLegacySettingsKey);
    } catch (const std::exception&) {
    }
}

// Works in three steps: take the plain key from the stored record into memory under the lock,
// store it in the credential store without the lock, then lock again and rewrite the record
// without it.
void SettingsStore::moveApiKeyToCredentialStore() {
    std::optional<std::string> settingsKeyAtStart;
    std::string plain;
    unsigned long long generation = 0;
    {
        std::lock_guard lock(m_mutex);
        settingsKeyAtStart = settingsKey();
        if (!settingsKeyAtStart) return;
        try {
            const auto text = m_kv.get(*settingsKeyAtStart);
            if (!text) return;
            const auto stored = json::parse(*text);
            if (!stored || !stored->is_object()) return;
            const auto llm = stored->find("llm");
            if (llm == stored->end() || !llm->is_object()) return;
            const auto apiKey = llm->find("apiKey");
            if (apiKey == llm->end() || !apiKey->is_string() || apiKey->get<std::string>().empty()) return;
            plain = apiKey->get<std::string>();
        } catch (const std::exception&) {
            return;
        }
        forgetApiKeyLocked();
        m_apiKey = plain;
        // Noted after forgetApiKeyLocked has raised the counter, so only a later change makes the
        // check at the end fail.
        generation = m_apiKeyGeneration;
    }
    struct WipeOnExit {
        std::string& text;
        ~WipeOnExit() { wipe(text); }
    } guard{plain};

    try {
        // Takes its argument by value, so plain stays intact here and is wiped by the guard on
        // leaving the function.
        m_keychain.storeByokKey(plain);
    } catch (const std::exception& error) {
        log::raw(std::string("[settings] byok keychain migrate failed: ") + error.what());
    }

    std::lock_guard lock(m_mutex);
    // The account changed while the credential store worked: its record is
    // not ours to rewrite; the next boot of the first account moves the key.
    if (settingsKey() != settingsKeyAtStart || generation != m_apiKeyGeneration) return;
    // Written even when the credential store refused: the plain key must
    // leave the key-value store; it then lives in memory for this run.
    saveLocked(readLocked());
}

// Returns the in-memory key if there is one, otherwise loads it and keeps it for later calls. The
// lock is released in between, so the generation tells whether the key was replaced or forgotten
// in the meantime.
std::optional<std::string> SettingsStore::getApiKey() {
    unsigned long long generation = 0;
    {
        std::lock_guard lock(m_mutex);
        if (m_apiKey) return m_apiKey;
        generation = m_apiKeyGeneration;
    }
    // The marker lives in the key-value store, so an account without a key is answered without
    // asking the credential store.
    if (!m_keychain.hasByokKeyMarker()) return std::nullopt;
    auto loaded = m_keychain.loadByokKey();
    std::lock_guard lock(m_mutex);
    if (generation != m_apiKeyGeneration) {
        // Forgotten or replaced meanwhile (another account, or the user).
        if (loaded) wipe(*loaded);
        // The current in-memory state wins: a newly entered key, or nothing if it was forgotten.
        return m_apiKey;
    }
    if (loaded) m_apiKey = loaded;
    return loaded;
}

// Touches memory only. Unlike clearInMemoryApiKey it does not rewrite the settings record, which
// may by now belong to another account.
void SettingsStore::resetSession() {
    std::lock_guard lock(m_mutex);
    forgetApiKeyLocked();
}

} // namespace brimvale::core
