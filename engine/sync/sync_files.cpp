// SPDX-License-Identifier: MIT
#include "sync/sync_files.h"

#include "library/file_layer.h"
#include "support/ids.h"
#include "support/log.h"
#include "sync/sync_names.h"

#include <map>
#include <memory>
#include <mutex>

namespace brimvale::sync {

using json::Json;

namespace {

// Keeps sync's bookkeeping as JSON text in the library root: this device's state, the snapshot of
// what was pushed and the list of media still to fetch. Reads go through readJson and then check
// types field by field, so a missing file or a field of the wrong type becomes an empty value or a
// default. State and push snapshot are written with a library id and given up on reading when they
// name another one. The pending list is read, merged and written under a lock per library path;
// the other two files take no lock here.
std::string at(const std::string& libraryPath, const char* name) {
    return libraryPath + "/" + name;
}

// A read or parse that throws is logged and then ends like a missing file, so callers have a
// single empty case to handle.
std::optional<Json> readJson(const std::string& path) {
    try {
        if (const auto text = library::fsReadText(path)) return json::parse(*text);
    } catch (const std::exception& error) {
        log::line("[sync]", std::string("cannot read ") + path + ": " + error.what());
    }
    return std::nullopt;
}

// Absent, null and non-string fields give the same empty result. That makes it the counterpart of
// textOrNull, which writes an empty value as null.
std::optional<std::string> optionalText(const Json& record, const char* field) {
    const auto it = record.find(field);
    if (it == record.end() || !it->is_string()) return std::nullopt;
    return it->get<std::string>();
}

Json textOrNull(const std::optional<std::string>& value) {
    return value ? Json(*value) : Json(nullptr);
}

bool belongsTo(const Json& record, const std::string& libraryId) {
    const auto id = optionalText(record, "libraryId");
    return !id || *id == libraryId; // files of earlier versions carry none
}

// The last record wins when two share an id: from ids x, y, x the map gets two entries, and x is
// the third item. Items without a non-empty string id are skipped.
vault::RecordMap recordsById(const Json& list) {
    vault::RecordMap out;
    if (!list.is_array()) return out;
    for (const Json& item : list)
        if (const auto id = item.is_object() ? optionalText(item, "id") : std::nullopt; id && !id->empty())
            out[*id] = item;
    return out;
}

// The keys can be dropped because recordsById takes them again from each record's own "id" field.
Json listOf(const vault::RecordMap& records) {
    Json list = Json::array();
    for (const auto& entry : records)
        list.push_back(entry.second);
    return list;
}

// One mutex per path, made on first use and kept until the process ends, so the reference stays
// valid after the registry lock is released. The path is compared as text, so callers must spell a
// library's path the same way.
std::mutex& pendingLock(const std::string& libraryPath) {
    static std::mutex registry;
    static std::map<std::string, std::unique_ptr<std::mutex>> locks;
    std::lock_guard guard(registry);
    auto& slot = locks[libraryPath];
    if (!slot) slot = std::make_unique<std::mutex>();
    return *slot;
}

} // namespace

SyncState readSyncState(const std::string& libraryPath, const std::string& libraryId) {
    const auto stored = readJson(at(libraryPath, kStateFile));
    SyncState state;
    if (stored && stored->is_object()) state.deviceId = optionalText(*stored, "deviceId").value_or("");
    // This also covers a state file that has a sequence number but no device id: nothing else from
    // it is kept.
    if (state.deviceId.empty()) {
        state.deviceId = newId();
        writeSyncState(libraryPath, libraryId, state);
        return state;
    }
    // A non-empty device id can only have come from a stored object, so `stored` may be
    // dereferenced from here on.
    if (!belongsTo(*stored, libraryId)) {
        log::line("[sync]", "library id changed; starting over with a full pull and a base");
        // Writing puts the new library id into the file, so the next read for that id takes the
        // normal path below.
        writeSyncState(libraryPath, libraryId, state);
        return state;
    }
    const auto seq = stored->find("lastSeq");
    // A number is cut to a whole one, so 12.0 reads as 12; a missing field or a string gives 0, as
    // in a fresh state.
    state.lastSeq = seq != stored->end() && seq->is_number() ? static_cast<long long>(seq->get<double>()) : 0;
    state.lastBaseId = optionalText(*stored, "lastBaseId");
    state.lastMergedAt = optionalText(*stored, "lastMergedAt");
    state.lastPushAt = optionalText(*stored, "lastPushAt");
    state.libraryStamp = optionalText(*stored, "libraryStamp");
    return state;
}

void writeSyncState(const std::string& libraryPath, const std::string& libraryId, const SyncState& state) {
    Json record = Json::object();
    record["lastSeq"] = state.lastSeq;
    record["lastBaseId"] = textOrNull(state.lastBaseId);
    record["lastMergedAt"] = textOrNull(state.lastMergedAt);
    record["deviceId"] = state.deviceId;
    record["lastPushAt"] = textOrNull(state.lastPushAt);
    // Left out when empty, where the other optional fields are written as null; readSyncState
    // takes both forms as empty.
    if (state.libraryStamp) record["libraryStamp"] = *state.libraryStamp;
    record["libraryId"] = libraryId;
    library::fsWriteText(at(libraryPath, kStateFile), json::toText(record));
}

std::optional<PushSnapshot> readPushSnapshot(const std::string& libraryPath, const std::string& libraryId) {
    const auto stored = readJson(at(libraryPath, kPushFile));
    // No snapshot differs from an empty one: a file holding just {} passes this check and gives a
    // snapshot with four empty parts.
    if (!stored || !stored->is_object() || !belongsTo(*stored, libraryId)) return std::nullopt;
    PushSnapshot snapshot;
    if (const auto it = stored->find("fingerprints"); it != stored->end() && it->is_object())
        for (auto entry = it->begin(); entry != it->end(); ++entry)
            if (entry.value().is_string())
                snapshot.fingerprints[entry.key()] = entry.value().get<std::string>();
    if (const auto it = stored->find("tombstones"); it != stored->end())
        snapshot.tombstones = recordsById(*it);
    if (const auto it = stored->find("groups"); it != stored->end()) snapshot.groups = recordsById(*it);
    if (const auto it = stored->find("mediaHashes"); it != stored->end() && it->is_array())
        for (const Json& hash : *it)
            if (hash.is_string()) snapshot.mediaHashes.insert(hash.get<std::string>());
    return snapshot;
}

void writePushSnapshot(const std::string& libraryPath, const std::string& libraryId,
                       const PushSnapshot& snapshot) {
    // The map's keys are unique: appended as they are, not looked up one by
    // one in the ordered object (n² for one key per entry).
    Json fingerprints = Json::object();
    // The ordered object is a vector of pairs underneath, and the cast reaches that vector. It
    // holds only as long as Json keeps its members in that ordered type.
    auto& members = static_cast<Json::object_t::Container&>(fingerprints.get_ref<Json::object_t&>());
    members.reserve(snapshot.fingerprints.size());
    for (const auto& [id, fingerprint] : snapshot.fingerprints)
        members.emplace_back(id, fingerprint);
    Json hashes = Json::array();
    for (const auto& hash : snapshot.mediaHashes)
        hashes.push_back(hash);
    Json record = Json::object();
    record["fingerprints"] = std::move(fingerprints);
    record["tombstones"] = listOf(snapshot.tombstones);
    record["groups"] = listOf(snapshot.groups);
    record["mediaHashes"] = std::move(hashes);
    record["libraryId"] = libraryId;
    library::fsWriteText(at(libraryPath, kPushFile), json::toText(record));
}

void removePushSnapshot(const std::string& libraryPath) {
    library::fsRemove(at(libraryPath, kPushFile));
}

bool hasPushSnapshot(const std::string& libraryPath) {
    return library::fsExists(at(libraryPath, kPushFile));
}

std::vector<std::string> readPendingMedia(const std::string& libraryPath) {
    vault::IdSet hashes;
    const auto stored = readJson(at(libraryPath, kPendingMediaFile));
    if (stored && stored->is_array())
        for (const Json& item : *stored)
            if (item.is_string() && isMediaHash(item.get_ref<const std::string&>()))
                hashes.insert(item.get<std::string>());
    return {hashes.begin(), hashes.end()};
}

std::vector<std::string> updatePendingMedia(const std::string& libraryPath,
                                            const std::vector<std::string>& added,
                                            const std::vector<std::string>& done) {
    // Held from the read to the write. Otherwise two calls could start from the same list, and the
    // second write would undo the first.
    std::lock_guard guard(pendingLock(libraryPath));
    const auto current = readPendingMedia(libraryPath);
    vault::IdSet hashes(current.begin(), current.end());
    for (const auto& hash : added)
        if (isMediaHash(hash)) hashes.insert(hash);
    // Removal comes last, so a hash in both lists ends up gone: with a and b stored, c added, and
    // a and c done, b remains.
    for (const auto& hash : done)
        hashes.erase(hash);
    std::vector<std::string> out(hashes.begin(), hashes.end());
    // Both lists come out of the same kind of set, so equal contents also have equal order and an
    // unchanged list costs no write.
    if (out != current) {
        Json list = Json::array();
        for (const auto& hash : out)
            list.push_back(hash);
        library::fsWriteText(at(libraryPath, kPendingMediaFile), json::toCompactText(list));
    }
    return out;
}

} // namespace brimvale::sync
