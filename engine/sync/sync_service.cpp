// SPDX-License-Identifier: MIT
#include "sync/sync_service.h"

#include "commands/engine.h"
#include "library/file_layer.h"
#include "library/library_commands.h"
#include "library/manifest.h"
#include "library/storage_paths.h"
#include "support/errors.h"
#include "support/event_bus.h"
#include "support/ids.h"
#include "support/log.h"
#include "support/sha256.h"
#include "support/timestamp.h"
#include "sync/base_archive.h"
#include "sync/library_scan.h"
#include "sync/library_stamp.h"
#include "sync/sync_api.h"
#include "sync/sync_files.h"
#include "sync/sync_names.h"
#include "vault/master_key.h"

#include <chrono>

namespace brimvale::sync {

using json::Json;

namespace {

// Counted from the end of one scheduled attempt to the start of the next, so a long run pushes the
// later ones back.
constexpr auto kInterval = std::chrono::minutes(15);
constexpr auto kPushThrottle = std::chrono::minutes(5);
// Distance between latestSeq and the base's seq at which a push sends a whole new base instead of
// a changeset. With a base at 40, a latest of 59 still gives a changeset and 60 gives a base.
constexpr long long kCompactionThreshold = 20;
constexpr size_t kRetryLogCap = 5;
// Counts the first run too: the third race in a row goes to the caller as an error.
constexpr int kBaseRaceAttempts = 3;
constexpr const char* kRetryLogKey = "brimvale.backup.pendingQueue";

// The service holds changesets newer than the base this device built.
class BaseRace : public Error {
  public:
    BaseRace() : Error("Error", "sync: 云端在上传基线期间有了新的变更") {}
};

// A record that is no object, a missing field and a field of another type all give the fallback. A
// present but empty string is returned as it is, so callers test for empty themselves.
std::string textOr(const Json& record, const char* field, const std::string& fallback = {}) {
    if (!record.is_object()) return fallback;
    const auto it = record.find(field);
    return it != record.end() && it->is_string() ? it->get<std::string>() : fallback;
}

// Goes through double and cuts off a fraction, so 3.7 gives 3.
long long numberOr(const Json& record, const char* field, long long fallback) {
    if (!record.is_object()) return fallback;
    const auto it = record.find(field);
    return it != record.end() && it->is_number() ? static_cast<long long>(it->get<double>()) : fallback;
}

// Reads the settings again on each call and returns a copy, or an empty object if there is no
// backup section, so callers can look up fields without a further check.
Json backupSettings(Engine& engine) {
    const Json settings = engine.settings().getSettings();
    const auto it = settings.find("backup");
    return it != settings.end() && it->is_object() ? *it : Json::object();
}

// The view points into the buffer and holds nothing itself, so the bytes must outlive it.
std::string_view asText(const SecretBytes& bytes) {
    return {reinterpret_cast<const char*>(bytes.data()), bytes.size()};
}

std::span<const std::uint8_t> asBytes(std::string_view text) {
    return {reinterpret_cast<const std::uint8_t*>(text.data()), text.size()};
}

// Pulled records pass only with ids that can name a file; media hashes only
// in their exact form. What fails is logged and dropped, never written.
void sanitizePayload(Json& payload) {
    // Anything but an object becomes an empty one, so applyChangeset is handed an object in every
    // case.
    if (!payload.is_object()) {
        payload = Json::object();
        return;
    }
    for (const char* field : {"upsertPages", "upsertTrash", "tombstones", "groups"}) {
        const auto it = payload.find(field);
        if (it == payload.end()) continue;
        if (!it->is_array()) {
            // The erase invalidates the iterator, so the loop has to move on at once.
            payload.erase(field);
            continue;
        }
        Json kept = Json::array();
        for (Json& record : *it) {
            const std::string id = textOr(record, "id");
            // A record without a text id is dropped without a log line.
            if (id.empty()) continue;
            // Groups may also be named by a plain file name; pages, trash and tombstones need a
            // true record id.
            if (!isRecordId(id) && !(std::string_view(field) == "groups" && isPlainFileName(id))) {
                log::line("[sync]", std::string("refused record with invalid id in ") + field);
                continue;
            }
            kept.push_back(std::move(record));
        }
        *it = std::move(kept);
    }
    // A value that is no array ends up as an empty list, and hashes in a wrong form are left out
    // without a log line.
    if (const auto it = payload.find("mediaHashes"); it != payload.end()) {
        Json kept = Json::array();
        if (it->is_array())
            for (const Json& hash : *it)
                if (hash.is_string() && isMediaHash(hash.get_ref<const std::string&>())) kept.push_back(hash);
        *it = std::move(kept);
    }
}

Json listOf(const vault::RecordMap& records) {
    Json list = Json::array();
    for (const auto& entry : records)
        list.push_back(entry.second);
    return list;
}

Json listOf(const vault::IdSet& values) {
    Json list = Json::array();
    for (const auto& value : values)
        list.push_back(value);
    return list;
}

// The reverse of listOf: the key is taken from the record's own id. If an id occurs twice, the
// later record wins.
vault::RecordMap recordsOf(const Json& list) {
    vault::RecordMap out;
    for (const Json& record : list)
        out[textOr(record, "id")] = record;
    return out;
}

// With no earlier push, or a time that cannot be parsed, the push may go ahead. After a push at
// 12:00, a run at 12:04 is throttled and one at 12:05 is not.
bool pushThrottled(const std::optional<std::string>& lastPushAt) {
    if (!lastPushAt) return false;
    const auto last = timestamp::parse(*lastPushAt);
    return last && timestamp::Clock::now() - *last < kPushThrottle;
}

} // namespace

Json SyncReport::toJson() const {
    return Json{{"pulledBase", pulledBase},
                {"pulledChangesets", pulledChangesets},
                {"merged", merged},
                {"conflictCopies", conflictCopies},
                {"mediaPending", mediaPending},
                {"pushed", pushed},
                {"pushThrottled", pushThrottled},
                {"finishedAt", finishedAt},
                {"pushedEntries", pushedEntries},
                {"mediaUploaded", mediaUploaded},
                {"mediaDownloaded", mediaDownloaded}};
}

std::vector<std::string> downloadMedia(Engine& engine, const std::string& libraryPath,
                                       const std::string& libraryId, const std::string& userId,
                                       const SecretBytes& masterKey, const std::vector<std::string>& hashes) {
    const std::string mediaDir = libraryPath + "/" + library::StoragePaths::media;
    library::ensureDir(mediaDir);
    // Built from file names, so an image counts as present under any accepted extension.
    vault::IdSet present;
    for (const auto& name : library::fsListFiles(mediaDir))
        if (const auto hash = mediaHashOfFileName(name)) present.insert(*hash);
    std::vector<std::string> written;
    for (const auto& hash : hashes) {
        // A hash already on disk is reported as written without a download, which lets the caller
        // take it off the pending list.
        if (present.count(hash)) {
            written.push_back(hash);
            continue;
        }
        try {
            // The try block covers one hash at a time, so a failure leaves that hash out of the
            // result and the loop goes on with the next.
            const Json record = api::fetchMedia(engine.api(), hash, libraryId);
            // The same string that the push in runOnce seals an image under,
            // userId:libraryId:hash. Both places must change together.
            const SecretBytes bytes = api::open(record, "ciphertextBase64", "nonce", masterKey,
                                                userId + ":" + libraryId + ":" + hash);
            // Files are named by the hash of their plain content, so it is computed after opening
            // and before anything is written. A mismatch is skipped and stays missing.
            const std::string computed = sha256Hex(asText(bytes));
            if (computed != hash) {
                log::line("[sync]", "media " + hash + " sha256 mismatch (got " + computed + "), skipped");
                continue;
            }
            library::fsWriteBytes(mediaDir + "/" + hash + "." + mediaExtensionOf(asText(bytes)),
                                  asText(bytes));
            present.insert(hash);
            written.push_back(hash);
        } catch (const std::exception& error) {
            log::line("[sync]", "media " + hash + " download failed (will retry next sync): " + error.what());
        }
    }
    return written;
}

SyncService::SyncService(Engine& engine) : m_engine(engine) {}

// Waits for the scheduler thread, which works on this object and must not outlive it.
SyncService::~SyncService() {
    stopScheduler();
}

// The first caller becomes the owner: it publishes a shared future under m_runMutex and then runs
// with the mutex released. Later callers find that future and block on it instead of starting a
// second run. The future keeps the shared result alive after the owner's promise is gone.
SyncReport SyncService::runSync(const SecretBytes& masterKey, bool force, const Progress& progress) {
    std::promise<SyncReport> promise;
    std::shared_future<SyncReport> outcome;
    bool owner = false;
    {
        std::lock_guard guard(m_runMutex);
        if (m_running) {
            outcome = *m_running;
        } else {
            outcome = promise.get_future().share();
            m_running = outcome;
            owner = true;
        }
    }
    if (owner) {
        try {
            // An error is stored in the promise rather than thrown here, so m_running is still
            // cleared and the owner and the waiting callers get the same exception from
            // outcome.get().
            promise.set_value(runWithRetries(masterKey, force, progress));
        } catch (...) {
            promise.set_exception(std::current_exception());
        }
        // Cleared after the result is set. A call that arrives in between gets the finished
        // outcome; one that arrives later starts a new run.
        std::lock_guard guard(m_runMutex);
        m_running.reset();
    }
    return outcome.get();
}

// A race repeats the whole of runOnce, since the newer changesets must be pulled and merged before
// another base can cover them. The sync state is written at the end of runOnce, so the repeat
// starts from the old lastSeq. Other errors leave the loop at once.
SyncReport SyncService::runWithRetries(const SecretBytes& masterKey, bool force, const Progress& progress) {
    for (int attempt = 1;; ++attempt) {
        try {
            return runOnce(masterKey, force, progress);
        } catch (const BaseRace& race) {
            if (attempt >= kBaseRaceAttempts) throw;
            log::line("[sync]", "base upload raced a newer changeset; pulling again");
        }
    }
}

// One full run: fetch leftover images, pull into an empty view, merge that view into the library,
// push what differs, then save the state. An exception on the way skips writeSyncState, so the
// next run lists from the old position again.
SyncReport SyncService::runOnce(const SecretBytes& masterKey, bool force, const Progress& progress) {
    const auto stage = [&progress](const char* name) {
        if (progress) progress(name);
    };
    // 1. The library, its id and the account.
    const library::LibraryContext library = commands::currentLibrary(m_engine);
    const std::string libraryId = textOr(library::loadManifest(library), "libraryId");
    const auto userId = commands::libraryLocationOf(m_engine).getUserIdHint();
    if (!userId || userId->empty()) throw Error("Error", "sync: 未登录(缺 userId hint)");
    if (libraryId.empty()) throw Error("Error", "sync: 本地库缺少 libraryId");
    const std::string startedAt = timestamp::now();
    // Bases and changesets are sealed and opened with this text; images add their hash to it.
    const std::string associatedData = *userId + ":" + libraryId;
    core::ApiClient& service = m_engine.api();

    SyncState state = readSyncState(library.path, libraryId);
    // Taken before anything is pulled or read: a change made after it shows in the next one.
    const std::optional<std::string> stampAtStart = libraryStamp(library.path);
    const Json remote = api::syncState(service, libraryId);
    // Points into remote, which therefore has to stay alive and unchanged for the rest of the run.
    const Json* base = remote.contains("base") && remote["base"].is_object() ? &remote["base"] : nullptr;
    const std::string baseId = base ? textOr(*base, "id") : std::string();
    const long long baseSeq = base ? numberOr(*base, "seq", 0) : 0;
    const long long latestSeq = numberOr(remote, "latestSeq", 0);

    SyncReport report;
    report.finishedAt = startedAt;

    bool fetchedMedia = false;
    // 4. Images that earlier runs could not fetch.
    if (const auto pending = readPendingMedia(library.path); !pending.empty()) {
        stage("media");
        const auto done = downloadMedia(m_engine, library.path, libraryId, *userId, masterKey, pending);
        report.mediaDownloaded += static_cast<int>(done.size());
        fetchedMedia = !done.empty();
        // Takes off what arrived; the other hashes wait for a later run.
        updatePendingMedia(library.path, {}, done);
    }

    // 5. Pull: every record is fetched and opened before the library is
    // touched, so a damaged object fails the run with nothing written.
    stage("pull");
    // A base is needed when the service's base is not the one last seen, which includes the first
    // run. The listing then starts from the base's seq, not from lastSeq: with lastSeq 55 and a
    // new base at 40 it starts from 40, since the view is rebuilt from that base.
    bool needBase = base && baseId != state.lastBaseId.value_or("");
    long long startSeq = needBase ? baseSeq : state.lastSeq;
    Json listing = api::listChangesets(service, libraryId, startSeq);
    // The service cannot continue from the position asked for, so the listing is repeated from the
    // base's seq. A second refusal ends the run, as there is no earlier point to fall back to.
    if (listing.value("resyncRequired", false)) {
        if (!base) throw Error("Error", "sync: 服务端要求全量重同步,但还没有 base 可用");
        needBase = baseId != state.lastBaseId.value_or("");
        startSeq = baseSeq;
        listing = api::listChangesets(service, libraryId, startSeq);
        if (listing.value("resyncRequired", false)) throw Error("Error", "sync: resyncRequired 状态异常");
    }
    vault::LibraryView accumulator = vault::emptyView();
    // Starts from the saved position and is raised through max, so a new base with a lower seq
    // cannot move it back.
    long long highest = state.lastSeq;
    if (needBase) {
        const Json record = api::fetchBase(service, baseId);
        const SecretBytes zip = api::open(record, "ciphertextBase64", "nonce", masterKey, associatedData);
        Json payload = readArchive({zip.data(), zip.size()}, false).payload;
        // Must come before applyChangeset: ids that pass into the view can later become file
        // names.
        sanitizePayload(payload);
        vault::applyChangeset(accumulator, payload);
        highest = std::max(highest, baseSeq);
        report.pulledBase = true;
    }
    if (const auto it = listing.find("changesets"); it != listing.end() && it->is_array()) {
        for (const Json& item : *it) {
            const Json record = api::fetchChangeset(service, textOr(item, "id"));
            const SecretBytes plain =
                api::open(record, "ciphertextBase64", "nonce", masterKey, associatedData);
            auto payload = json::parse(asText(plain));
            if (!payload || !payload->is_object()) throw Error("Error", "sync: 变更集无法解析");
            // Raised before the device check below, so this device's own changesets count as seen
            // and do not hold back the next listing. The seq of the fetched record goes first,
            // then the one from the listing.
            highest = std::max(highest, numberOr(record, "seq", numberOr(item, "seq", 0)));
            // This device's own changes came from this library, so they are neither merged nor
            // counted as pulled.
            if (textOr(*payload, "deviceId") == state.deviceId) continue;
            sanitizePayload(*payload);
            vault::applyChangeset(accumulator, *payload);
            ++report.pulledChangesets;
        }
    }

    // Nothing came in, and the library has not changed since it last held
    // what the service holds: nothing to merge or push, and no need to read
    // every record to find that out.
    const bool pulled = report.pulledBase || report.pulledChangesets > 0;
    // Each condition is needed: fetched images have altered the library, a missing stamp proves
    // nothing, and without a push snapshot a base still has to be uploaded. The positions are
    // saved even on this short path.
    if (!pulled && !fetchedMedia && stampAtStart && stampAtStart == state.libraryStamp &&
        hasPushSnapshot(library.path)) {
        state.lastSeq = highest;
        if (base) state.lastBaseId = baseId;
    } else {
        // 7-8. Merge what was pulled.
        ScannedLibrary scanned = scanLibrary(library.path);
        std::optional<PushSnapshot> snapshot = readPushSnapshot(library.path, libraryId);
        if (report.pulledBase || report.pulledChangesets > 0) {
            stage("merge");
            vault::MergePlan plan = vault::mergeViews(scanned.view, accumulator, state.lastMergedAt);
            keepUnsentLosers(plan, scanned.view,
                             snapshot ? std::optional<vault::Fingerprints>(snapshot->fingerprints)
                                      : std::nullopt);
            std::vector<std::string> wanted = plan.mediaNeeded;
            if (report.pulledBase) {
                // A base carries no image list: ask which images the service has.
                for (const auto& hash : api::mediaHashes(service, libraryId))
                    if (!scanned.view.mediaHashes.count(hash)) wanted.push_back(hash);
            }
            if (plan.changed) {
                report.conflictCopies = applyMergePlan(library, plan);
                report.merged = true;
                m_engine.events().emit("pages-changed", Json{{"reason", "updated"}});
            }
            if (!wanted.empty()) {
                // The wanted hashes are stored before the download starts, so a run that breaks
                // off here still leaves them for the next one. The returned list is what gets
                // downloaded.
                const auto pending = updatePendingMedia(library.path, wanted, {});
                // Counted before the download below.
                report.mediaPending = static_cast<int>(pending.size());
                stage("media");
                const auto done =
                    downloadMedia(m_engine, library.path, libraryId, *userId, masterKey, pending);
                report.mediaDownloaded += static_cast<int>(done.size());
                updatePendingMedia(library.path, {}, done);
            }
            // The merge and the downloads may have changed files, and the changeset below has to
            // be built from what is on disk now.
            if (plan.changed || !wanted.empty()) scanned = scanLibrary(library.path);

            // Brings the snapshot up to what the service holds after the pull: fingerprints of
            // pulled records are laid over the old ones, and the three lists are replaced.
            // buildChangeset then compares the library with the pulled versions, so a record taken
            // over unchanged need not be sent back.
            PushSnapshot held = snapshot.value_or(PushSnapshot{});
            for (const auto* records : {&accumulator.pages, &accumulator.trash})
                for (const auto& [id, page] : *records)
                    held.fingerprints[id] = vault::fingerprintOf(page);
            held.tombstones = vault::recentTombstones(accumulator.tombstones, timestamp::Clock::now());
            held.groups = accumulator.groups;
            held.mediaHashes = accumulator.mediaHashes;
            // Saved before the push, so a throttled or failed push still leaves the next run a
            // snapshot that includes this pull.
            writePushSnapshot(library.path, libraryId, held);
            snapshot = std::move(held);
            state.lastMergedAt = startedAt;
        }

        // 9. What has been seen.
        state.lastSeq = highest;
        if (base) state.lastBaseId = baseId;

        // 10-13. Push.
        vault::ChangesetBuild build =
            vault::buildChangeset(scanned.view, snapshot ? snapshot->fingerprints : vault::Fingerprints{},
                                  state.deviceId, timestamp::Clock::now());
        const Json& payload = build.payload;
        // The lists are compared as a whole in canonical JSON, so formatting cannot count as a
        // change. Having no snapshot counts as one.
        const bool listsChanged =
            !snapshot ||
            vault::canonicalJson(payload["tombstones"]) !=
                vault::canonicalJson(listOf(snapshot->tombstones)) ||
            vault::canonicalJson(payload["groups"]) != vault::canonicalJson(listOf(snapshot->groups)) ||
            vault::canonicalJson(payload["mediaHashes"]) !=
                vault::canonicalJson(listOf(snapshot->mediaHashes));
        const bool localChanges =
            !payload["upsertPages"].empty() || !payload["upsertTrash"].empty() || listsChanged;
        // A forced run ignores the five minutes. The report shows throttling only if there was
        // something to send.
        const bool throttled = !force && pushThrottled(state.lastPushAt);
        report.pushThrottled = throttled && localChanges;
        if (localChanges && !throttled) {
            stage("push");
            // Images go up before the records, so a device that pulls the new records can already
            // ask for their images. Those the service holds are skipped.
            const auto held = api::mediaHashes(service, libraryId);
            const vault::IdSet serviceHashes(held.begin(), held.end());
            for (const auto& [hash, name] : scanned.mediaFiles) {
                if (serviceHashes.count(hash)) continue;
                const auto bytes =
                    library::fsReadText(library.path + "/" + library::StoragePaths::media + "/" + name);
                // A file that cannot be read is passed over, and the push goes on without it.
                if (!bytes) continue;
                // Receivers check the same hash after opening and would refuse content that does
                // not fit its name.
                if (sha256Hex(*bytes) != hash) {
                    log::line("[sync]", "media " + name + " does not match its name, not uploaded");
                    continue;
                }
                const auto sealed = api::seal(asBytes(*bytes), masterKey, associatedData + ":" + hash);
                api::postMedia(service, Json{{"libraryId", libraryId},
                                             {"hash", hash},
                                             {"nonce", sealed.nonceBase64},
                                             {"ciphertextBase64", sealed.ciphertextBase64}});
                ++report.mediaUploaded;
            }
            // Without a snapshot, neither stored nor made from a pull, there is nothing to take a
            // difference from, so the whole library goes up.
            const bool uploadBase = !snapshot || latestSeq - baseSeq >= kCompactionThreshold;
            if (uploadBase) {
                Json body = Json::object();
                {
                    std::vector<std::uint8_t> zip = buildBasePayload(library);
                    auto sealed = api::seal(zip, masterKey, associatedData);
                    zip.clear();
                    zip.shrink_to_fit();
                    body["libraryId"] = libraryId;
                    body["nonce"] = sealed.nonceBase64;
                    body["ciphertextBase64"] = std::move(sealed.ciphertextBase64);
                    body["sizeBytes"] = sealed.sizeBytes;
                }
                // The service refuses a base that misses a changeset it holds.
                body["coversSeq"] = highest;
                const Json wraps = vault::collectWrapFields(backupSettings(m_engine));
                for (auto it = wraps.begin(); it != wraps.end(); ++it)
                    body[it.key()] = it.value();
                Json answer;
                try {
                    answer = api::postBase(service, body);
                } catch (const ApiException& error) {
                    // A 409 means that another device got in first; runWithRetries answers it with
                    // a new pull. Other statuses pass through unchanged.
                    if (error.status() == 409) throw BaseRace();
                    throw;
                }
                // Marks the new base as seen, so the next run does not download what this device
                // has just uploaded. An answer without an id leaves the old value.
                if (const std::string id = textOr(answer, "id"); !id.empty()) state.lastBaseId = id;
                report.pushed = "base";
            } else {
                const std::string text = json::toCompactText(payload);
                const auto sealed = api::seal(asBytes(text), masterKey, associatedData);
                api::postChangeset(service, Json{{"libraryId", libraryId},
                                                 {"nonce", sealed.nonceBase64},
                                                 {"ciphertextBase64", sealed.ciphertextBase64},
                                                 {"sizeBytes", sealed.sizeBytes}});
                report.pushed = "changeset";
            }
            // Counts changed pages and trash records for a base as well, so a push of list changes
            // alone reports 0.
            report.pushedEntries =
                static_cast<int>(payload["upsertPages"].size() + payload["upsertTrash"].size());
            state.lastPushAt = timestamp::now();
            // Written once the service has accepted the push. If a post throws, the older snapshot
            // stays and the same differences are found again.
            PushSnapshot sent;
            sent.fingerprints = std::move(build.newFingerprints);
            sent.tombstones = recordsOf(payload["tombstones"]);
            sent.groups = recordsOf(payload["groups"]);
            sent.mediaHashes = scanned.view.mediaHashes;
            writePushSnapshot(library.path, libraryId, sent);
        }
        // The stamp vouches for the library only when the run changed
        // nothing in it and left nothing unsent.
        const bool inStep = !pulled && !fetchedMedia && (!localChanges || !throttled);
        state.libraryStamp = inStep ? stampAtStart : std::nullopt;
    }

    // Last of the sync files to be written, so the seq does not move past changesets whose merge
    // failed.
    writeSyncState(library.path, libraryId, state);
    report.finishedAt = timestamp::now();
    // The sync itself is complete by now, so a failure to save the time is logged and the report
    // still returned.
    try {
        m_engine.settings().updateBackupSettings(Json{{"lastBackupAt", report.finishedAt}});
    } catch (const std::exception& error) {
        log::line("[sync]", std::string("cannot record lastBackupAt: ") + error.what());
    }
    stage("done");
    return report;
}

// Turns the outcome into an Attempt. Conditions are checked from cheap to costly: backup enabled,
// salt present, key loaded, then the run. Skipped and failed attempts also reach the event at the
// end.
Attempt SyncService::attemptSync(const std::string& trigger, const Progress& progress) {
    Attempt attempt;
    const Json backup = backupSettings(m_engine);
    if (backup.value("enabled", false) != true) {
        attempt = {"skipped", "backup-disabled", ""};
    } else if (textOr(backup, "salt").empty()) {
        attempt = {"skipped", "no-salt", ""};
    } else {
        std::optional<SecretBytes> key;
        try {
            // A keychain error is treated like a missing key: key stays empty and the attempt is
            // skipped, not failed.
            key = m_engine.keychain().loadWrappedKey();
        } catch (const std::exception& error) {
            log::line("[sync]", std::string("master key unavailable: ") + error.what());
        }
        if (!key || key->size() != 32) {
            // A missing key is put in the retry log; disabled backup and a missing salt are
            // settings and are not.
            appendRetry("no-wrapped-key:" + trigger);
            attempt = {"skipped", "no-wrapped-key", ""};
        } else {
            try {
                runSync(*key, trigger == "manual", progress);
                attempt = {"success", "", ""};
            } catch (const std::exception& error) {
                const std::string message = error.what();
                log::line("[sync]", "sync failed (" + trigger + "): " + message);
                appendRetry("sync-failed:" + trigger + ":" + (message.empty() ? "unknown" : message));
                attempt = {"failure", "", message};
            }
            if (attempt.outcome == "success") {
                try {
                    // Done after a successful run, and an error here leaves the attempt a success.
                    // The next successful attempt tries again.
                    registerBackupSalt();
                } catch (const std::exception& error) {
                    log::line("[sync]", std::string("salt registration failed: ") + error.what());
                }
            }
        }
    }
    Json detail{{"trigger", trigger}, {"outcome", attempt.outcome}};
    // Empty texts are left out, so listeners must allow for a missing reason or message.
    if (!attempt.reason.empty()) detail["reason"] = attempt.reason;
    if (!attempt.message.empty()) detail["message"] = attempt.message;
    m_engine.events().emit("sync-finished", detail);
    return attempt;
}

// A failure gives a fixed text; the error itself is in the log and in the sync-finished event.
Json SyncService::syncNow(const Progress& progress) {
    const Attempt attempt = attemptSync("manual", progress);
    if (attempt.outcome == "success") return Json{{"success", true}, {"message", "已与云端同步"}};
    if (attempt.outcome == "skipped")
        return Json{{"success", false},
                    {"message", "跳过：" + (attempt.reason.empty() ? "unknown" : attempt.reason)}};
    return Json{{"success", false}, {"message", "同步失败，已加入重试队列"}};
}

void SyncService::registerBackupSalt() {
    const std::string local = textOr(backupSettings(m_engine), "salt");
    if (local.empty()) return;
    const auto held = api::fetchBackupSalt(m_engine.api());
    // Equal salts need nothing. A different one on the service is logged and kept, so this device
    // does not overwrite it.
    if (held == local) return;
    if (held) {
        log::raw("[sync] server backupSalt "
                 "与本地不一致(该账号可能在他设备设过凭据),跳过注册;同步将因密钥不匹配而失败");
        return;
    }
    try {
        api::postSalt(m_engine.api(), local);
    } catch (const ApiException& error) {
        // Another device can register a salt between the fetch above and this post. The conflict
        // is logged and the other salt stays.
        if (error.status() != 409) throw;
        log::raw("[sync] salt 注册冲突(他设备已写入不同 salt),未覆盖");
    }
}

// A missing, unreadable or malformed list counts as 0.
int SyncService::pendingRetryCount() {
    try {
        const auto text = m_engine.kv().get(kRetryLogKey);
        const auto list = text ? json::parse(*text) : std::nullopt;
        return list && list->is_array() ? static_cast<int>(list->size()) : 0;
    } catch (const std::exception&) {
        return 0;
    }
}

void SyncService::appendRetry(const std::string& reason) {
    static std::mutex logMutex; // one read-append-write at a time
    std::lock_guard guard(logMutex);
    try {
        Json list = Json::array();
        if (const auto text = m_engine.kv().get(kRetryLogKey))
            if (auto parsed = json::parse(*text); parsed && parsed->is_array()) list = std::move(*parsed);
        list.push_back(Json{{"enqueuedAt", timestamp::now()}, {"reason", reason}});
        // Drops the oldest entries first: a sixth entry pushes out the first. The scheduler does
        // not read this list and keeps to its own interval.
        while (list.size() > kRetryLogCap)
            list.erase(list.begin());
        m_engine.kv().set(kRetryLogKey, json::toCompactText(list));
    } catch (const std::exception&) {
        // a lost log entry never fails the attempt
    }
}

void SyncService::startScheduler() {
    std::lock_guard guard(m_schedulerMutex);
    // A second start does nothing while a thread is held. After stopScheduler the member is empty,
    // so a new start works.
    if (m_scheduler.joinable()) return;
    m_schedulerStop = false;
    m_scheduler = std::thread([this] { schedulerLoop(); });
}

void SyncService::stopScheduler() {
    std::thread running;
    {
        std::lock_guard guard(m_schedulerMutex);
        m_schedulerStop = true;
        // The thread is moved out under the lock and joined without it. The loop needs the same
        // mutex to wake up and leave, so a join with the lock held would block forever.
        running = std::move(m_scheduler);
    }
    m_schedulerWake.notify_all();
    // The join also waits for an attempt that is under way. A thread cannot join itself, so a stop
    // called from the scheduler thread detaches it.
    if (running.joinable() && running.get_id() != std::this_thread::get_id())
        running.join();
    else if (running.joinable())
        running.detach();
}

void SyncService::schedulerLoop() {
    const auto attempt = [this](const char* trigger, const char* failure) {
        try {
            attemptSync(trigger);
        } catch (const std::exception& error) {
            log::line("[sync]", std::string(failure) + ": " + error.what());
        }
    };
    attempt("startup", "startup check failed");
    std::unique_lock lock(m_schedulerMutex);
    while (!m_schedulerStop) {
        // The predicate guards against spurious wake-ups and a stop set before the wait. It
        // returns true only for a stop; a timeout gives false and leads to the next attempt.
        if (m_schedulerWake.wait_for(lock, kInterval, [this] { return m_schedulerStop; })) break;
        // Released during the attempt, which can take long, so startScheduler and stopScheduler
        // are not blocked. It is taken again before m_schedulerStop is read.
        lock.unlock();
        attempt("interval", "interval check failed");
        lock.lock();
    }
}

} // namespace brimvale::sync
