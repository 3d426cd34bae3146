// SPDX-License-Identifier: MIT
#pragma once

#include "support/json_text.h"
#include "support/timestamp.h"
#include "vault/canonical_json.h"

#include <map>
#include <optional>
#include <set>
#include <string>
#include <vector>

// The deterministic core of sync: pure functions that compare two views of a
// library and combine them so that every device seeing the same records ends
// with the same library. Records are opaque JSON apart from `id`,
// `updatedAt`, `deletedAt`, `version` (entries), `updatedAt` (groups) and
// `kind`, `deletedAt` (deletion records); every other field is carried
// through untouched. Times are ISO-8601 texts compared as text; a missing
// time is the epoch and a missing version is 0.
namespace brimvale::vault {

inline constexpr const char* kEpoch = "1970-01-01T00:00:00.000Z";

using RecordMap = std::map<std::string, json::Json, CodeUnitLess>;
using IdSet = std::set<std::string, CodeUnitLess>;
using Fingerprints = std::map<std::string, std::string, CodeUnitLess>;

struct LibraryView {
    RecordMap pages;      // live entries by id
    RecordMap trash;      // entries in the recycle bin by id
    RecordMap tombstones; // deletion records of entries and groups by id
    RecordMap groups;     // groups by id
    IdSet mediaHashes;    // SHA-256 hex of media objects

    bool operator==(const LibraryView&) const = default;
};

LibraryView emptyView();

// The canonical text of an entry record without its `deletedAt`.
std::string contentKey(const json::Json& page);

// `updatedAt` + "|" + `deletedAt` (each empty when missing) + "|" + `version`
// (0 when missing): the only change detector on the sending side.
std::string fingerprintOf(const json::Json& page);

enum class CandidateKind { Page = 0, Trash = 1, Tombstone = 2 }; // the value is the rank

// One possible state of an entry id within one view.
struct Candidate {
    CandidateKind kind;
    json::Json record; // the entry record, or the deletion record
    std::string ts;
};

Candidate pageCandidate(const json::Json& page);
Candidate trashCandidate(const json::Json& page);
Candidate tombstoneCandidate(const json::Json& tombstone);

// The strongest state of an id within a view (later time, then higher rank).
std::optional<Candidate> pickCandidate(const LibraryView& view, const std::string& id);

struct Resolution {
    Candidate winner;
    std::optional<Candidate> loser;
    bool firstWon = true;
};

// The first candidate is the local or already-held side; ties not broken
// otherwise keep it. Nothing when both are missing.
std::optional<Resolution> resolveCandidates(const std::optional<Candidate>& first,
                                            const std::optional<Candidate>& second);

// Per id the record with the later `deletedAt`, the first map's on equal times.
RecordMap mergeTombstones(const RecordMap& first, const RecordMap& second);

// The surviving group of two versions of one id (nullptr: missing).
std::optional<json::Json> newerGroup(const json::Json* first, const json::Json* second);

// The deletion records not older than `days` days before `now`.
RecordMap recentTombstones(const RecordMap& tombstones, timestamp::Clock::time_point now, int days = 90);

// Folds one incoming changeset payload (or base) into the accumulator of
// remote changes. Missing lists count as empty; records without an id are
// skipped.
void applyChangeset(LibraryView& accumulator, const json::Json& payload);

struct MergePlan {
    LibraryView view;
    std::vector<json::Json> pageWrites;   // to write to pages/
    std::vector<json::Json> trashWrites;  // to write to trash/
    std::vector<std::string> moveToTrash; // remove from pages/
    std::vector<std::string> moveToPages; // remove from trash/
    std::vector<std::string> purge;       // remove from both
    std::vector<json::Json> conflictCopies;
    bool tombstonesChanged = false;
    bool groupsChanged = false;
    std::vector<std::string> mediaNeeded; // ascending
    bool changed = false;
};

// Merges a remote view into the local one. `lastMergeAt` (nothing: the epoch)
// decides which beaten local edits are new enough to keep as conflict copies.
MergePlan mergeViews(const LibraryView& local, const LibraryView& remote,
                     const std::optional<std::string>& lastMergeAt);

struct ChangesetBuild {
    json::Json payload;           // the changeset payload
    Fingerprints newFingerprints; // for every live and recycle-bin record
};

// Entries travel only when their fingerprint differs from the one last sent;
// groups, recent deletion records and media hashes always travel whole.
ChangesetBuild buildChangeset(const LibraryView& view, const Fingerprints& lastSent,
                              const std::string& deviceId, timestamp::Clock::time_point now);

} // namespace brimvale::vault
