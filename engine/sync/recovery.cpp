// SPDX-License-Identifier: MIT
#include "sync/recovery.h"

#include "commands/engine.h"
#include "library/library_commands.h"
#include "library/manifest.h"
#include "support/base64.h"
#include "support/errors.h"
#include "support/log.h"
#include "support/secret_bytes.h"
#include "support/timestamp.h"
#include "sync/library_scan.h"
#include "sync/sync_api.h"
#include "sync/sync_files.h"
#include "sync/sync_service.h"
#include "vault/key_derivation.h"
#include "vault/master_key.h"
#include "vault/recovery_phrase.h"

namespace brimvale::sync {

using json::Json;

namespace {

// Credentials copied out of the arguments, wiped however the call ends.
struct Credentials {
    std::string password;
    std::vector<std::string> words;
    // This body runs before the members' own destructors, so the strings still own their storage
    // when they are wiped.
    ~Credentials() {
        wipe(password);
        for (auto& word : words)
            wipe(word);
    }
};

// A missing field, a null and a value of another type all read as an empty string, so callers need
// only one test. A salt set to null, for example, counts as no salt.
std::string textOr(const Json& record, const char* field) {
    const auto it = record.find(field);
    return it != record.end() && it->is_string() ? it->get<std::string>() : std::string();
}

// Falls back to an empty object when the section is missing or of another type, so callers can
// look up fields without checking first.
Json backupSettings(Engine& engine) {
    const Json settings = engine.settings().getSettings();
    const auto it = settings.find("backup");
    return it != settings.end() && it->is_object() ? *it : Json::object();
}

std::string b64(const SecretBytes& bytes) {
    return base64::encode(bytes.data(), bytes.size());
}

// Start this library over on the service: everything already there was
// sealed under another master key, so the first push is a fresh base that
// covers the service's latest sequence number.
void startOver(Engine& engine, const library::LibraryContext& library) {
    const std::string libraryId = textOr(library::loadManifest(library), "libraryId");
    SyncState state = readSyncState(library.path, libraryId);
    const Json remote = api::syncState(engine.api(), libraryId);
    const auto base = remote.find("base");
    state.lastBaseId =
        base != remote.end() && base->is_object() ? std::optional(textOr(*base, "id")) : std::nullopt;
    // A base without a usable id comes out of textOr as an empty string and is treated as no base.
    if (state.lastBaseId && state.lastBaseId->empty()) state.lastBaseId.reset();
    const auto latest = remote.find("latestSeq");
    // Read as a double and then cut to an integer, so 42 and 42.0 both give 42; a missing or
    // non-numeric value gives 0.
    state.lastSeq =
        latest != remote.end() && latest->is_number() ? static_cast<long long>(latest->get<double>()) : 0;
    state.lastPushAt.reset();
    // A stamp kept from before could let a later sync skip reading the library, although nothing
    // has been pushed under the new key yet.
    state.libraryStamp.reset();
    writeSyncState(library.path, libraryId, state);
    removePushSnapshot(library.path);
}

} // namespace

// Works in two stages. Until the key and settings are stored, an error is thrown to the caller and
// setup stops. After that the credentials count as set up, so errors while adopting a library id,
// running the first sync or registering the salt are caught and logged, and only the sync error
// also reaches the answer.
Json setupRecoveryCredentials(Engine& engine, SyncService& sync, std::string password,
                              std::vector<std::string> words) {
    Credentials credentials{std::move(password), std::move(words)};
    // Moving a short string copies its characters instead of handing over a buffer, which is why
    // the parameter gets a wipe of its own.
    wipe(password);
    if (credentials.password.empty()) throw InvalidArgument("请输入密码");
    if (credentials.words.size() != vault::kPhraseWords)
        throw InvalidArgument("请输入 12 个单词的短语(空格分隔)");
    for (const auto& word : credentials.words)
        if (word.empty()) throw InvalidArgument("请输入 12 个单词的短语(空格分隔)");

    // One salt per account: keys derived under another salt could never
    // open what other devices read.
    const auto serviceSalt = api::fetchBackupSalt(engine.api());
    const std::string salt = serviceSalt.value_or(vault::generateBackupSalt());

    // Declared outside the try because they are needed after it, while the two derived keys end
    // with the block.
    vault::WrappedKey passwordWrap, phraseWrap;
    SecretBytes masterKey;
    try {
        const SecretBytes passwordKey = vault::deriveKeyFromPassword(credentials.password, salt);
        const SecretBytes phraseKey = vault::deriveKeyFromPhrase(credentials.words, salt);
        masterKey = vault::generateMasterKey();
        // The same master key is wrapped twice, so either the password or the phrase is enough to
        // get it back.
        passwordWrap = vault::wrapMasterKey(masterKey, passwordKey);
        phraseWrap = vault::wrapMasterKey(masterKey, phraseKey);
        // Both wraps are checked before the salt is posted and before anything is stored, so a
        // failed check leaves the account and this device as they were.
        vault::selfCheckWrap(masterKey, passwordWrap, passwordKey, vault::WrapKind::Password);
        vault::selfCheckWrap(masterKey, phraseWrap, phraseKey, vault::WrapKind::Phrase);
    } catch (const Error& error) {
        log::line("[SetupRecoveryKey]", std::string("handlePhraseConfirm failed: ") + error.what());
        // An error without text would show the user nothing, so it is replaced by a general
        // message; other errors pass through unchanged.
        if (std::string(error.what()).empty()) throw Error("Error", "派生失败(未知错误)");
        throw;
    }

    // Needed only when the service had no salt and the one in use was generated here.
    if (!serviceSalt) {
        try {
            api::postSalt(engine.api(), salt);
        } catch (const ApiException& error) {
            // A 409 means that another device registered a salt after the fetch above. The keys
            // here were derived under a different one, so setup ends before the master key is
            // stored.
            if (error.status() != 409) throw;
            throw Error("Error", "该账号已在其他设备设置过恢复凭据(salt 冲突)。请改用「从云端恢复」。");
        }
    }

    // The key goes into the keychain before the settings say enabled. If storing it throws, the
    // settings are untouched.
    engine.keychain().storeWrappedKey(masterKey);
    engine.settings().updateBackupSettings(Json{{"enabled", true},
                                                {"salt", salt},
                                                {"lastBackupAt", nullptr},
                                                {"wrappedMKBase64", b64(phraseWrap.wrapped)},
                                                {"wrappedMKNonceBase64", b64(phraseWrap.nonce)},
                                                {"wrappedMKPwdBase64", b64(passwordWrap.wrapped)},
                                                {"wrappedMKPwdNonceBase64", b64(passwordWrap.nonce)}});

    // saltRegistered can be true from the start: at this point the salt either came from the
    // service or was posted without an error.
    Json answer{{"enabled", true},
                {"adoptedLibraryId", nullptr},
                {"initialSync", nullptr},
                {"initialSyncError", nullptr},
                {"saltRegistered", true}};
    const library::LibraryContext library = commands::currentLibrary(engine);
    try {
        const Json snapshots = api::listCloudSnapshots(engine.api());
        if (!snapshots.empty()) {
            const std::string adopted = textOr(snapshots.front(), "libraryId");
            // Takes over the library id of the first snapshot listed, so this device goes on with
            // a library the account already has. Nothing is rebuilt when the ids already match.
            if (!adopted.empty() && adopted != textOr(library::loadManifest(library), "libraryId")) {
                library::rebuildManifest(library, adopted);
                answer["adoptedLibraryId"] = adopted;
            }
        }
    } catch (const std::exception& error) {
        log::line("[SetupRecoveryKey]", std::string("adopt remote libraryId failed: ") + error.what());
    }
    try {
        // Has to follow the adoption above, because startOver reads the library id from the
        // manifest and asks the service for the state of that library. It also has to come before
        // runSync, which would otherwise start from the old sync state.
        startOver(engine, library);
        answer["initialSync"] = sync.runSync(masterKey, true).toJson();
    } catch (const std::exception& error) {
        log::line("[SetupRecoveryKey]",
                  std::string("initial sync failed (scheduler will retry): ") + error.what());
        // The call still returns normally: initialSync stays null and the caller learns of the
        // failure from this field.
        answer["initialSyncError"] = error.what();
    }
    try {
        sync.registerBackupSalt();
    } catch (const std::exception& error) {
        log::line("[SetupRecoveryKey]",
                  std::string("salt registration failed (scheduler will retry): ") + error.what());
    }
    return answer;
}

// Adds a password wrap around the master key already on this device. No new master key is made, so
// data sealed under the present one stays readable with it.
Json enablePasswordRecovery(Engine& engine, SyncService& sync, std::string password) {
    Credentials credentials{std::move(password), {}};
    wipe(password);
    if (credentials.password.empty()) throw InvalidArgument("请输入密码");
    const auto masterKey = engine.keychain().loadWrappedKey();
    // A key of the wrong length is treated like a missing one, before it can be wrapped and saved.
    if (!masterKey || masterKey->size() != vault::kKeyBytes)
        throw Error("Error", "本机没有可用的主密钥：请先从云端恢复(用 12 词短语),或重新设置恢复凭据");
    // The password key is derived under the salt already in the settings and not a new one,
    // because the account has a single salt.
    const std::string salt = textOr(backupSettings(engine), "salt");
    if (salt.empty()) throw Error("Error", "本地没有备份 salt,请重新设置恢复凭据");
    try {
        const SecretBytes passwordKey = vault::deriveKeyFromPassword(credentials.password, salt);
        const vault::WrappedKey wrap = vault::wrapMasterKey(*masterKey, passwordKey);
        // Checked before the settings are updated, so a wrap that fails never replaces the saved
        // one.
        vault::selfCheckWrap(*masterKey, wrap, passwordKey, vault::WrapKind::Password);
        engine.settings().updateBackupSettings(
            Json{{"wrappedMKPwdBase64", b64(wrap.wrapped)}, {"wrappedMKPwdNonceBase64", b64(wrap.nonce)}});
    } catch (const Error& error) {
        if (std::string(error.what()).empty()) throw Error("Error", "启用失败，请重试");
        throw;
    }
    // The wrap is already saved, so a failed sync does not undo anything; it only changes the
    // message and adds the reason to it.
    const Json outcome = sync.syncNow();
    const std::string message =
        outcome.value("success", false)
            ? "密码恢复已启用，将随下次基线压实自动同步到云端"
            : "密码恢复已启用，将随下次同步自动生效(" + outcome.value("message", std::string()) + ")";
    return Json{{"message", message}};
}

Json disableBackup(Engine& engine, SyncService& sync) {
    // The scheduler is stopped first, so that it does not start a run while the key and settings
    // are being cleared.
    sync.stopScheduler();
    engine.keychain().clearWrappedKey();
    engine.settings().updateBackupSettings(
        Json{{"enabled", false}, {"salt", nullptr}, {"lastBackupAt", nullptr}});
    return Json{{"message", "已关闭备份"}};
}

// Gathers the status from the settings, the conflicts folder, the keychain and the sync service.
// The library and keychain lookups each have their own try, so a failure there leaves 0 or false
// in that field and the rest is still reported.
Json backupStatus(Engine& engine, SyncService& sync) {
    const Json backup = backupSettings(engine);
    const bool enabled = backup.value("enabled", false) == true;
    const bool hasSalt = !textOr(backup, "salt").empty();
    const bool hasPasswordWrap = !textOr(backup, "wrappedMKPwdBase64").empty();
    const std::string lastBackupAt = textOr(backup, "lastBackupAt");
    const auto label = lastSyncLabel(lastBackupAt.empty() ? std::nullopt : std::optional(lastBackupAt),
                                     std::chrono::system_clock::now());
    int conflicts = 0;
    try {
        conflicts = conflictCopyCount(commands::currentLibrary(engine).path);
    } catch (const std::exception&) {
    }
    bool hasMasterKey = false;
    try {
        hasMasterKey = engine.keychain().hasWrappedKeyMarker();
    } catch (const std::exception&) {
    }
    // showPasswordRecovery is true when backup is on, a salt is present and no password wrap is
    // saved, which is the state in which enablePasswordRecovery has both a salt to use and
    // something to add.
    return Json{{"enabled", enabled},
                {"hasSalt", hasSalt},
                {"lastBackupAt", lastBackupAt.empty() ? Json(nullptr) : Json(lastBackupAt)},
                {"lastSyncLabel", label ? Json(*label) : Json(nullptr)},
                {"pendingRetryCount", sync.pendingRetryCount()},
                {"conflictCopyCount", conflicts},
                {"hasMasterKey", hasMasterKey},
                {"hasPasswordWrap", hasPasswordWrap},
                {"showPasswordRecovery", enabled && hasSalt && !hasPasswordWrap}};
}

// Gives no label when there is no time or it cannot be parsed. The current time is passed in, so
// the result depends only on the arguments.
std::optional<std::string> lastSyncLabel(const std::optional<std::string>& lastBackupAt,
                                         std::chrono::system_clock::time_point now) {
    if (!lastBackupAt) return std::nullopt;
    const auto at = timestamp::parse(*lastBackupAt);
    if (!at) return std::nullopt;
    const long long seconds = std::chrono::duration_cast<std::chrono::seconds>(now - *at).count();
    // Division rounds down: 59 seconds gives "刚刚", 60 gives 1 minute, 3599 gives 59 minutes, 7200
    // gives 2 hours and 86400 gives 1 day. A time in the future makes the difference negative and
    // also gives "刚刚".
    if (seconds < 60) return "刚刚";
    if (seconds < 3600) return std::to_string(seconds / 60) + " 分钟前";
    if (seconds < 86400) return std::to_string(seconds / 3600) + " 小时前";
    return std::to_string(seconds / 86400) + " 天前";
}

} // namespace brimvale::sync
