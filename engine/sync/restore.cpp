// SPDX-License-Identifier: MIT
#include "sync/restore.h"

#include "commands/engine.h"
#include "library/file_layer.h"
#include "library/library_commands.h"
#include "library/manifest.h"
#include "library/storage_paths.h"
#include "support/base64.h"
#include "support/errors.h"
#include "support/log.h"
#include "support/sha256.h"
#include "sync/base_archive.h"
#include "sync/library_scan.h"
#include "sync/sync_api.h"
#include "sync/sync_files.h"
#include "sync/sync_names.h"
#include "sync/sync_service.h"
#include "vault/key_derivation.h"
#include "vault/master_key.h"
#include "vault/recovery_phrase.h"
#include "vault/text_space.h"

#include <algorithm>
#include <cctype>
#include <regex>

namespace brimvale::sync {

using json::Json;

namespace {

// Brings an account's cloud copy back to this device. restoreInfo collects what a restore needs:
// salt, user id, and a sync base or a snapshot list. restoreFromCloud derives a key from the
// password or phrase, unwraps the master key from the downloaded record, caches it, aligns library
// id and settings, then syncs. With a snapshot id, restoreSnapshotFiles first merges the archive
// into the local files; without one, the sync alone brings the entries. Wrong credentials keep
// their own error type, while other failures inside the unlocking steps become user messages
// through friendlyRestoreError.
class CredentialError : public Error {
  public:
    explicit CredentialError(const std::string& message) : Error("CredentialError", message) {}
};

// A failure whose message is already the one to show.
class RestoreError : public Error {
  public:
    // friendlyRestoreError returns this text unchanged, so one thrown inside restoreFromCloud's
    // try block can be caught and wrapped again without losing its wording.
    explicit RestoreError(const std::string& message) : Error("RestoreError", message) {}
};

// A non-object record, a missing field and a non-text value all give empty text, so callers need
// only one empty() test.
std::string textOr(const Json& record, const char* field) {
    if (!record.is_object()) return {};
    const auto it = record.find(field);
    return it != record.end() && it->is_string() ? it->get<std::string>() : std::string();
}

// Reads through double, so 12 and 12.0 both give 12 and a fraction is cut off. A missing or
// non-numeric counter counts as 0.
long long counter(const Json& manifest, const char* key) {
    const auto it = manifest.find(key);
    return it != manifest.end() && it->is_number() ? static_cast<long long>(it->get<double>()) : 0;
}

// Falls back to an empty object, so a first start without backup settings reads like one with no
// salt.
Json backupSettings(Engine& engine) {
    const Json settings = engine.settings().getSettings();
    const auto it = settings.find("backup");
    return it != settings.end() && it->is_object() ? *it : Json::object();
}

bool contains(const std::string& text, const std::string& part) {
    return text.find(part) != std::string::npos;
}

// The lambda takes unsigned char because tolower is undefined for negative values, and UTF-8
// messages contain bytes that are negative as plain char.
std::string lower(std::string text) {
    std::transform(text.begin(), text.end(), text.begin(), [](unsigned char c) { return std::tolower(c); });
    return text;
}

// Wipes the words when the scope ends, by return or by exception, so no exit path of
// restoreFromCloud has to remember it.
struct PhraseWords {
    std::vector<std::string> words;
    ~PhraseWords() {
        for (auto& word : words)
            wipe(word);
    }
};

} // namespace

// Rethrows the stored exception to regain its type. The two known types are answered at once; any
// other error is judged by its text.
std::string friendlyRestoreError(std::exception_ptr error) {
    std::string message;
    try {
        std::rethrow_exception(error);
    } catch (const RestoreError& own) {
        return own.what();
    } catch (const NetworkError&) {
        return "无法连接到服务器，请检查网络后重试。";
    } catch (const std::exception& other) {
        message = other.what();
    } catch (...) {
    }
    const std::string text = lower(message);
    // The tests run in order and the first match wins: "HTTP 404 Internal" gets the not-found
    // message, because 404 is tested before "internal". Chinese fragments are looked up in the
    // original message, Latin ones in the lowered copy.
    if (contains(text, "401") || contains(message, "未登录") || contains(text, "unauthorized"))
        return "登录已过期，请回到登录页重新登录后再试。";
    if (contains(text, "403") || contains(text, "forbidden")) return "没有访问权限，请确认账号是否正确。";
    if (contains(text, "404") || std::regex_search(text, std::regex("not\\s*found")))
        return "云端数据不存在或已被删除。";
    if (std::regex_search(text, std::regex("failed\\s*to\\s*fetch|fetch\\s*failed")) ||
        contains(text, "network"))
        return "无法连接到服务器，请检查网络后重试。";
    if (contains(text, "timeout") || contains(message, "超时")) return "请求超时，请稍后重试。";
    if (contains(text, "500") || contains(text, "502") || contains(text, "503") || contains(text, "internal"))
        return "服务器暂时出错，请稍后重试。";
    // Unrecognised text is shown as it came; the general message serves only an error without
    // text.
    return message.empty() ? "恢复失败，请重试" : message;
}

Json restoreInfo(Engine& engine) {
    // The local salt is read first, so it is already there as the fallback if the request fails.
    std::string salt = textOr(backupSettings(engine), "salt");
    try {
        // The service's salt wins: keys derived under a stale local one
        // would never open the account's wraps.
        if (const auto held = api::fetchBackupSalt(engine.api())) {
            salt = *held;
            // restoreFromCloud starts from this setting, so a salt kept here still lets it derive
            // a key if its own salt request fails.
            engine.settings().updateBackupSettings(Json{{"salt", salt}});
        }
    } catch (const NetworkError&) {
        // A lost connection ends the call only when there is no local salt to go on with.
        if (salt.empty()) throw RestoreError("无法连接到服务器，请检查网络后重试。");
    } catch (const std::exception& error) {
        const std::string message = error.what();
        // An expired login is reported even when a local salt exists; other errors are passed over
        // in that case.
        if (contains(message, "401")) throw RestoreError("登录已过期，请回到登录页重新登录后再试。");
        if (salt.empty()) {
            if (contains(message, "fetch") || contains(message, "Network"))
                throw RestoreError("无法连接到服务器，请检查网络后重试。");
            throw RestoreError(message.empty() ? "本地与服务器均无备份 salt,无法恢复。" : message);
        }
    }
    // Reached with an empty salt when the service answered but held none, which fetchBackupSalt
    // reports as nothing rather than as an error.
    if (salt.empty()) throw RestoreError("该账号尚未开启云端备份。请先在原设备打开加密备份功能。");

    // Opening a snapshot needs this id as part of its associated data, so a restore cannot go on
    // without it.
    const auto userId = commands::libraryLocationOf(engine).getUserIdHint();
    if (!userId || userId->empty()) throw RestoreError("登录状态异常，请重新登录后再试。");

    Json syncBase = nullptr;
    try {
        const Json state = api::syncState(engine.api(), std::nullopt);
        const auto base = state.find("base");
        const std::string libraryId = textOr(state, "libraryId");
        // Both ids must be present. With either missing, syncBase stays null and the snapshot list
        // is fetched instead.
        if (base != state.end() && base->is_object() && !textOr(*base, "id").empty() && !libraryId.empty())
            syncBase = Json{{"id", textOr(*base, "id")}, {"libraryId", libraryId}};
    } catch (const std::exception& error) {
        log::raw(std::string("[Restore] sync state 不可用,回落旧快照路径: ") + error.what());
    }
    Json snapshots = Json::array();
    // With a usable sync base the list is not requested, and the answer carries an empty array.
    if (syncBase.is_null()) {
        try {
            snapshots = api::listCloudSnapshots(engine.api());
        } catch (const std::exception& error) {
            const std::string message = error.what();
            throw RestoreError(message.empty() ? "加载快照失败"
                                               : friendlyRestoreError(std::current_exception()));
        }
    }
    long long localPageCount = 0;
    try {
        const Json manifest = library::loadManifest(commands::currentLibrary(engine));
        // Recycled entries count too: 40 pages and 3 in the bin give 43. If the manifest cannot be
        // loaded the count stays 0 and the call still succeeds.
        localPageCount = counter(manifest, "pageCount") + counter(manifest, "trashCount");
    } catch (const std::exception&) {
    }
    return Json{{"userId", *userId},
                {"syncBase", syncBase},
                {"snapshots", snapshots},
                {"localPageCount", localPageCount}};
}

int restoreSnapshotFiles(const library::LibraryContext& library, const SecretBytes& masterKey,
                         const Json& detail, const std::string& userId) {
    // The associated data must equal the text used for sealing, here "user:library", such as
    // "u1:L7". A snapshot of another account or library therefore fails to open even with the
    // right key.
    const SecretBytes zip = api::open(detail, "encryptedBlobBase64", "nonceBase64", masterKey,
                                      userId + ":" + textOr(detail, "libraryId"));
    ArchiveContents archive = readArchive({zip.data(), zip.size()}, true);

    // Entries whose ids cannot name a file never reach the disk.
    vault::LibraryView remote = vault::emptyView();
    // Each of the three lists is rebuilt from its accepted records and replaced. A list absent
    // from the payload becomes an empty array; the other payload fields stay as they are.
    for (const char* field : {"upsertPages", "upsertTrash", "tombstones"}) {
        Json kept = Json::array();
        for (Json& record : archive.payload[field])
            if (isRecordId(textOr(record, "id"))) kept.push_back(std::move(record));
        archive.payload[field] = std::move(kept);
    }
    // Applying the payload to an empty view turns the archive into a full library view, the form
    // mergeViews compares with the local scan.
    vault::applyChangeset(remote, archive.payload);

    ScannedLibrary local = scanLibrary(library.path);
    vault::MergePlan plan = vault::mergeViews(local.view, remote, std::nullopt);
    // Has to come before applyMergePlan, because it works on the plan and the conflict copies are
    // made when the plan is applied.
    keepUnsentLosers(plan, local.view, std::nullopt);
    int copies = 0;
    // An unchanged plan leaves the entries alone and reports 0 copies; images are still checked
    // below.
    if (plan.changed) copies = applyMergePlan(library, plan);

    const std::string mediaDir = library.path + "/" + library::StoragePaths::media;
    library::ensureDir(mediaDir);
    for (const auto& [name, bytes] : archive.media) {
        const auto hash = mediaHashOfFileName(name);
        // A name that yields no hash is skipped before it is joined to a path. Images the scan
        // already found are not written again.
        if (!hash || local.view.mediaHashes.count(*hash)) continue;
        // The name promises the content's SHA-256. One damaged image is logged and left out rather
        // than failing the whole restore.
        if (sha256Hex(bytes) != *hash) {
            log::line("[Restore]", "image " + name + " does not match its name, skipped");
            continue;
        }
        library::fsWriteBytes(mediaDir + "/" + name, bytes);
    }
    return copies;
}

Json restoreFromCloud(Engine& engine, SyncService& sync, const Json& args,
                      const std::function<void(const std::string&)>& progress) {
    // An empty std::function throws when called, so callers without a progress listener depend on
    // this test.
    const auto stage = [&progress](const char* name) {
        if (progress) progress(name);
    };
    const bool hasPassword = args.contains("password") && !args["password"].is_null();
    const bool hasPhrase = args.contains("phrase") && !args["phrase"].is_null();
    // Equal flags mean both were given or neither; a JSON null counts as not given.
    if (hasPassword == hasPhrase) throw InvalidArgument("give either password or phrase");
    std::string password;
    PhraseWords phrase;
    if (hasPassword) {
        if (!args["password"].is_string()) throw InvalidArgument("password must be a text");
        password = args["password"].get<std::string>();
        if (password.empty()) throw CredentialError("请输入密码");
    } else if (args["phrase"].is_string()) {
        phrase.words = vault::splitOnWhiteSpace(args["phrase"].get_ref<const std::string&>());
    } else if (args["phrase"].is_array()) {
        std::string joined;
        // Items are joined and split again, so an item holding "one two" counts as two words.
        // Non-text items are dropped, which the word count below then exposes.
        for (const Json& word : args["phrase"])
            if (word.is_string()) joined += word.get<std::string>() + " ";
        phrase.words = vault::splitOnWhiteSpace(joined);
        wipe(joined);
    } else {
        throw InvalidArgument("phrase must be a text or a list of words");
    }
    // Holds a reference, so the password itself is wiped on every later exit. It is declared after
    // the password and is thus destroyed before it.
    struct Wiper {
        std::string& text;
        ~Wiper() { wipe(text); }
    } wiper{password};
    if (hasPhrase && phrase.words.size() != vault::kPhraseWords)
        throw CredentialError("请输入 12 个单词的短语(空格分隔)");

    std::optional<std::string> snapshotId;
    if (const auto it = args.find("snapshotId"); it != args.end() && !it->is_null()) {
        if (!it->is_string()) throw InvalidArgument("snapshotId must be a text");
        snapshotId = it->get<std::string>();
    }
    const char* failureTag = snapshotId ? "handleVerify failed: " : "handleVerifySyncBase failed: ";

    std::string salt = textOr(backupSettings(engine), "salt");
    try {
        // If the service holds no salt, the local one stays in place, just as after a failed
        // request.
        if (const auto held = api::fetchBackupSalt(engine.api())) salt = *held;
    } catch (const std::exception& error) {
        log::raw(std::string("[Restore] salt query failed, using the local one: ") + error.what());
    }
    if (salt.empty()) throw CredentialError("本地没有备份 salt");
    const auto userId = commands::libraryLocationOf(engine).getUserIdHint();
    if (!userId || userId->empty()) throw RestoreError("登录状态异常，请重新登录后再试。");

    try {
        stage("deriving");
        const SecretBytes key = hasPassword ? vault::deriveKeyFromPassword(password, salt)
                                            : vault::deriveKeyFromPhrase(phrase.words, salt);
        stage("fetching");
        Json detail;
        if (snapshotId) {
            detail = api::fetchCloudSnapshot(engine.api(), *snapshotId);
        } else {
            // The base is looked up afresh, so the id comes from the service's current state and
            // not from an earlier restoreInfo answer.
            const Json state = api::syncState(engine.api(), std::nullopt);
            const auto base = state.find("base");
            if (base == state.end() || !base->is_object() || textOr(*base, "id").empty())
                throw RestoreError("云端数据不存在或已被删除。");
            detail = api::fetchBase(engine.api(), textOr(*base, "id"));
        }
        // The record can carry two wraps, one for each kind of credential, and the key derived
        // above fits only its own.
        const char* wrapField = hasPassword ? "wrappedMKPwdBase64" : "wrappedMKBase64";
        const char* nonceField = hasPassword ? "wrappedMKPwdNonceBase64" : "wrappedMKNonceBase64";
        // Tested before the key is tried, so a missing wrap leads to advice to use the other
        // credential and not to a wrong-password message.
        if (textOr(detail, wrapField).empty() || textOr(detail, nonceField).empty()) {
            if (!snapshotId)
                throw RestoreError(hasPassword ? "云端数据创建时还没有密码凭据,请改用 12 词短语解锁"
                                               : "云端数据缺少短语凭据,请改用恢复密码解锁");
            throw RestoreError(
                hasPassword
                    ? "该快照创建时还没有密码凭据(旧版本备份),请改用 12 词短语解锁"
                    : "该快照是旧版本，缺少必要的凭据信息。请先在原设备走 SetupRecoveryKey 重新备份。");
        }
        if (!vault::verifyWrap(key, textOr(detail, wrapField), textOr(detail, nonceField)))
            throw CredentialError(hasPassword ? "密码错误" : "短语错误，请核对 12 个单词的拼写和顺序");
        const auto wrapped = base64::decode(textOr(detail, wrapField));
        const auto nonce = base64::decode(textOr(detail, nonceField));
        const SecretBytes masterKey = vault::unwrapMasterKey(*wrapped, *nonce, key);

        stage("restoring");
        const library::LibraryContext library = commands::currentLibrary(engine);
        int conflictCopies = 0;
        // Runs before the key and settings are stored: a snapshot that does not open leaves both
        // as they were.
        if (snapshotId) conflictCopies = restoreSnapshotFiles(library, masterKey, detail, *userId);

        engine.keychain().storeWrappedKey(masterKey);
        const std::string libraryId = textOr(detail, "libraryId");
        // Only a different library id causes the rebuild and drops the push snapshot; a device
        // already on this library keeps both.
        if (libraryId != textOr(library::loadManifest(library), "libraryId")) {
            library::rebuildManifest(library, libraryId);
            removePushSnapshot(library.path);
        }
        // Both wrap pairs are copied from the record whichever credential was used, and an absent
        // one is stored as empty text. Only a snapshot supplies a backup time.
        engine.settings().updateBackupSettings(
            Json{{"enabled", true},
                 {"salt", salt},
                 {"lastBackupAt", snapshotId ? Json(textOr(detail, "createdAt")) : Json(nullptr)},
                 {"wrappedMKBase64", textOr(detail, "wrappedMKBase64")},
                 {"wrappedMKNonceBase64", textOr(detail, "wrappedMKNonceBase64")},
                 {"wrappedMKPwdBase64", textOr(detail, "wrappedMKPwdBase64")},
                 {"wrappedMKPwdNonceBase64", textOr(detail, "wrappedMKPwdNonceBase64")}});

        Json answer{{"source", snapshotId ? "snapshot" : "sync"},
                    {"libraryId", libraryId},
                    {"initialSync", nullptr},
                    {"initialSyncError", nullptr},
                    {"conflictCopies", conflictCopies}};
        stage("syncing");
        // The key and settings are already stored, so a failed first sync is reported in
        // initialSyncError and the restore still counts as done. On success the copies add up: 2
        // from the snapshot and 1 from the sync give 3.
        try {
            const SyncReport report = sync.runSync(masterKey, false);
            answer["initialSync"] = report.toJson();
            answer["conflictCopies"] = conflictCopies + report.conflictCopies;
        } catch (const std::exception& error) {
            log::raw(std::string("[Restore] initial sync failed (scheduler will retry): ") + error.what());
            answer["initialSyncError"] = error.what();
        }
        if (engine.config().backgroundSync) sync.startScheduler();
        stage("done");
        return answer;
    } catch (const CredentialError&) {
        // Rethrown unchanged, so the caller can tell a wrong password or phrase from other
        // failures by its type.
        throw;
    } catch (const InvalidArgument&) {
        throw;
    } catch (const std::exception& error) {
        // Logs the raw message first, since the user text that replaces it may drop the details.
        log::raw(std::string("[Restore] ") + failureTag + error.what());
        throw RestoreError(friendlyRestoreError(std::current_exception()));
    }
}

} // namespace brimvale::sync
