// SPDX-License-Identifier: MIT
#pragma once

#include "vault/merge_engine.h"

#include <optional>
#include <string>
#include <vector>

// The files sync keeps in the library root. Each names the library id it
// belongs to, so a library that changed its id (restore, rebuild) starts
// over: no known base, no push snapshot.
namespace brimvale::sync {

inline constexpr const char* kStateFile = ".sync-state.json";
inline constexpr const char* kPushFile = ".sync-push.json";
inline constexpr const char* kPendingMediaFile = ".sync-media-pending.json";
inline constexpr const char* kConflictsDir = "conflicts";

struct SyncState {
    long long lastSeq = 0;
    std::optional<std::string> lastBaseId;
    std::optional<std::string> lastMergedAt;
    std::string deviceId;
    std::optional<std::string> lastPushAt;
    // The library's stamp when it last held exactly what the service holds
    // (see libraryStamp); cleared by any run that leaves that unsure.
    std::optional<std::string> libraryStamp;
};

// The state of this copy of the library; a missing or invalid file gives a
// fresh state with a new device id, written at once. A state recorded for
// another library id keeps the device id and forgets the rest.
SyncState readSyncState(const std::string& libraryPath, const std::string& libraryId);
void writeSyncState(const std::string& libraryPath, const std::string& libraryId, const SyncState& state);

// What this device believes the service already holds.
struct PushSnapshot {
    vault::Fingerprints fingerprints;
    vault::RecordMap tombstones;
    vault::RecordMap groups;
    vault::IdSet mediaHashes;
};

// Nothing when missing, unreadable or made for another library id.
std::optional<PushSnapshot> readPushSnapshot(const std::string& libraryPath, const std::string& libraryId);
void writePushSnapshot(const std::string& libraryPath, const std::string& libraryId,
                       const PushSnapshot& snapshot);
void removePushSnapshot(const std::string& libraryPath);
bool hasPushSnapshot(const std::string& libraryPath);

// The media hashes still to download, ascending, without duplicates.
std::vector<std::string> readPendingMedia(const std::string& libraryPath);

// The one writer of the pending list: under a lock, the list read afresh
// gains `added` and loses `done`, so concurrent runs lose no hash. Returns
// the list as written.
std::vector<std::string> updatePendingMedia(const std::string& libraryPath,
                                            const std::vector<std::string>& added,
                                            const std::vector<std::string>& done);

} // namespace brimvale::sync
