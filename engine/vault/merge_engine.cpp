// SPDX-License-Identifier: MIT
#include "vault/merge_engine.h"

#include <chrono>

namespace brimvale::vault {

using json::Json;

namespace {

// A text field, or nothing when it is missing or not text.
std::optional<std::string> textField(const Json& record, const char* field) {
    if (!record.is_object()) return std::nullopt;
    const auto it = record.find(field);
    if (it == record.end() || !it->is_string()) return std::nullopt;
    return it->get<std::string>();
}

// The fallback also replaces a value that is not text. An empty text is kept, however, and sorts
// before the epoch.
std::string timeOr(const Json& record, const char* field, const std::string& fallback) {
    return textField(record, field).value_or(fallback);
}

std::string timeOrEpoch(const Json& record, const char* field) {
    return timeOr(record, field, kEpoch);
}

double versionOf(const Json& page) {
    if (!page.is_object()) return 0;
    const auto it = page.find("version");
    return it != page.end() && it->is_number() ? it->get<double>() : 0;
}

// An empty id counts as none, so applyChangeset skips such a record instead of filing it under "".
std::optional<std::string> idOf(const Json& record) {
    auto id = textField(record, "id");
    if (id && id->empty()) return std::nullopt;
    return id;
}

// Deletion records of entries and groups share one map. One whose kind is neither "page" nor
// "group" is still merged and carried, but deletes nothing.
bool isPageTombstone(const Json& tombstone) {
    return textField(tombstone, "kind") == std::optional<std::string>("page");
}

int compareNumbers(double a, double b) {
    return a < b ? -1 : (b < a ? 1 : 0);
}

// Two entry versions of one kind: their candidate time (so a recycle-bin
// record without deletedAt orders by updatedAt here as everywhere else),
// then version, then content.
int compareVersions(const Candidate& a, const Candidate& b) {
    // Each step runs only when the one before it ties: at equal times version 3 beats version 2,
    // and at equal versions the canonical text decides. The last step does not depend on which
    // side is called first, so two devices merging in opposite directions choose the same record.
    // Zero means that time, version and content all match.
    if (int c = compareCodeUnits(a.ts, b.ts)) return c;
    if (int c = compareNumbers(versionOf(a.record), versionOf(b.record))) return c;
    return compareCodeUnits(contentKey(a.record), contentKey(b.record));
}

// Passing false for withLoser says that nothing was lost, which keeps mergeViews from considering
// a conflict copy.
Resolution firstWins(const Candidate& a, const Candidate& b, bool withLoser) {
    return Resolution{a, withLoser ? std::optional<Candidate>(b) : std::nullopt, true};
}

Resolution secondWins(const Candidate& a, const Candidate& b, bool withLoser) {
    return Resolution{b, withLoser ? std::optional<Candidate>(a) : std::nullopt, false};
}

// The pointer refers into the map, so it is good only until that entry is erased or the map goes.
const Json* find(const RecordMap& map, const std::string& id) {
    const auto it = map.find(id);
    return it == map.end() ? nullptr : &it->second;
}

void offer(LibraryView& view, const std::string& id, const Candidate& incoming) {
    // The held state goes first, so a full tie keeps it. The incoming candidate guarantees a
    // result, and the result owns copies of the records, which is why the erasures below cannot
    // harm it.
    auto resolution = resolveCandidates(pickCandidate(view, id), incoming);
    // Clearing both maps before writing the winner back keeps the id in at most one of them. If a
    // held deletion record wins, the id ends up in neither.
    view.pages.erase(id);
    view.trash.erase(id);
    switch (resolution->winner.kind) {
    case CandidateKind::Page:
        view.pages[id] = std::move(resolution->winner.record);
        break;
    case CandidateKind::Trash:
        view.trash[id] = std::move(resolution->winner.record);
        break;
    case CandidateKind::Tombstone:
        view.tombstones[id] = std::move(resolution->winner.record);
        break;
    }
}

const Json& listOr(const Json& payload, const char* field) {
    // Static, because a reference to it is returned and must outlive the call.
    static const Json empty = Json::array();
    if (!payload.is_object()) return empty;
    const auto it = payload.find(field);
    return it != payload.end() && it->is_array() ? *it : empty;
}

} // namespace

LibraryView emptyView() {
    return {};
}

std::string contentKey(const Json& page) {
    if (!page.is_object() || !page.contains("deletedAt")) return canonicalJson(page);
    // Without deletedAt, a live entry and the same entry moved to the recycle bin give equal keys,
    // so a plain move is not taken for an edit. The copy leaves the caller's record intact.
    Json copy = page;
    copy.erase("deletedAt");
    return canonicalJson(copy);
}

std::string fingerprintOf(const Json& page) {
    // The version travels too: group moves and relation changes raise it
    // while keeping the "last edited" time the views show.
    return timeOr(page, "updatedAt", "") + "|" + timeOr(page, "deletedAt", "") + "|" +
           json::numberText(versionOf(page));
}

Candidate pageCandidate(const Json& page) {
    return {CandidateKind::Page, page, timeOrEpoch(page, "updatedAt")};
}

Candidate trashCandidate(const Json& page) {
    // The time of deletion orders a binned entry, then its updatedAt, then the epoch.
    return {CandidateKind::Trash, page, timeOr(page, "deletedAt", timeOrEpoch(page, "updatedAt"))};
}

Candidate tombstoneCandidate(const Json& tombstone) {
    return {CandidateKind::Tombstone, tombstone, timeOrEpoch(tombstone, "deletedAt")};
}

std::optional<Candidate> pickCandidate(const LibraryView& view, const std::string& id) {
    std::optional<Candidate> best;
    // A view may hold one id in several maps, as applyChangeset can leave an entry beside its
    // deletion record. The later time wins; on equal times the higher rank does, so a deletion
    // record beats the recycle bin, which beats a live entry.
    const auto consider = [&best](Candidate next) {
        if (!best || next.ts > best->ts ||
            (next.ts == best->ts && static_cast<int>(next.kind) > static_cast<int>(best->kind)))
            best = std::move(next);
    };
    if (const Json* page = find(view.pages, id)) consider(pageCandidate(*page));
    if (const Json* page = find(view.trash, id)) consider(trashCandidate(*page));
    // A group's deletion record may sit under this id in the same map and must not delete an
    // entry.
    if (const Json* tombstone = find(view.tombstones, id); tombstone && isPageTombstone(*tombstone))
        consider(tombstoneCandidate(*tombstone));
    return best;
}

std::optional<Resolution> resolveCandidates(const std::optional<Candidate>& first,
                                            const std::optional<Candidate>& second) {
    if (!first && !second) return std::nullopt;
    if (!first) return Resolution{*second, std::nullopt, false};
    if (!second) return Resolution{*first, std::nullopt, true};
    const Candidate& a = *first;
    const Candidate& b = *second;

    const bool aTomb = a.kind == CandidateKind::Tombstone;
    const bool bTomb = b.kind == CandidateKind::Tombstone;
    if (aTomb && bTomb) {
        // Two deletions at the same time are one event, so no loser is reported.
        if (a.ts == b.ts) return firstWins(a, b, false);
        return a.ts > b.ts ? firstWins(a, b, true) : secondWins(a, b, true);
    }
    // A deletion wins ties from either side. With both at time T, a deletion record in first place
    // wins here, and in second place it wins through the next line, so the order of arguments does
    // not change what survives.
    if (aTomb) return a.ts >= b.ts ? firstWins(a, b, true) : secondWins(a, b, true);
    if (bTomb) return b.ts >= a.ts ? secondWins(a, b, true) : firstWins(a, b, true);

    if (a.kind == b.kind) {
        const int c = compareVersions(a, b);
        if (c == 0) return firstWins(a, b, false);
        return c > 0 ? firstWins(a, b, true) : secondWins(a, b, true);
    }

    // One live, one in the recycle bin: the recycle bin wins ties.
    const bool sameContent = contentKey(a.record) == contentKey(b.record);
    const Candidate& live = a.kind == CandidateKind::Page ? a : b;
    const Candidate& binned = a.kind == CandidateKind::Page ? b : a;
    // An entry binned at 12:00 and edited elsewhere at 12:05 stays live; edited at 12:00 or
    // before, it stays in the recycle bin.
    const bool binnedWins = binned.ts >= live.ts;
    // live and binned are references to a and b, so comparing addresses tells which side the
    // winner came from.
    const bool firstIsWinner = (&(binnedWins ? binned : live) == &a);
    return firstIsWinner ? firstWins(a, b, !sameContent) : secondWins(a, b, !sameContent);
}

RecordMap mergeTombstones(const RecordMap& first, const RecordMap& second) {
    RecordMap merged = first;
    for (const auto& [id, record] : second) {
        const auto it = merged.find(id);
        // The whole record is replaced, its kind included. The strict comparison keeps the first
        // map's record on equal times.
        if (it == merged.end() || timeOrEpoch(record, "deletedAt") > timeOrEpoch(it->second, "deletedAt"))
            merged[id] = record;
    }
    return merged;
}

std::optional<Json> newerGroup(const Json* first, const Json* second) {
    if (!first && !second) return std::nullopt;
    if (!first) return *second;
    if (!second) return *first;
    const std::string ta = timeOrEpoch(*first, "updatedAt");
    const std::string tb = timeOrEpoch(*second, "updatedAt");
    if (ta != tb) return ta > tb ? *first : *second;
    // At equal times the greater canonical text wins, so both devices keep the same group
    // whichever they call first. On equal texts the choice makes no difference.
    return compareCodeUnits(canonicalJson(*first), canonicalJson(*second)) >= 0 ? *first : *second;
}

RecordMap recentTombstones(const RecordMap& tombstones, timestamp::Clock::time_point now, int days) {
    // The cutoff is written in the same text form as the records' times, so comparing texts
    // compares times. With 90 days it lies 2160 hours back, and a record exactly on it is kept.
    const std::string cutoff = timestamp::format(now - std::chrono::hours(24) * days);
    RecordMap recent;
    for (const auto& [id, record] : tombstones)
        if (timeOrEpoch(record, "deletedAt") >= cutoff) recent.emplace(id, record);
    return recent;
}

void applyChangeset(LibraryView& accumulator, const Json& payload) {
    for (const Json& page : listOr(payload, "upsertPages"))
        if (const auto id = idOf(page)) offer(accumulator, *id, pageCandidate(page));
    for (const Json& page : listOr(payload, "upsertTrash"))
        if (const auto id = idOf(page)) offer(accumulator, *id, trashCandidate(page));

    RecordMap incoming;
    for (const Json& tombstone : listOr(payload, "tombstones")) {
        const auto id = idOf(tombstone);
        if (!id) continue;
        // Folding the records in one by one settles repeated ids within a payload: the later
        // deletedAt stays, and on equal times the one listed first.
        incoming = mergeTombstones(incoming, RecordMap{{*id, tombstone}});
    }
    // This does not remove entries from pages or trash. An entry and a newer deletion record can
    // stand side by side here until pickCandidate weighs their times in mergeViews.
    accumulator.tombstones = mergeTombstones(accumulator.tombstones, incoming);

    for (const Json& group : listOr(payload, "groups")) {
        const auto id = idOf(group);
        if (!id) continue;
        // The held group goes first, or nullptr when the id is new. Group deletion records are not
        // applied here but in mergeViews.
        if (auto kept = newerGroup(find(accumulator.groups, *id), &group))
            accumulator.groups[*id] = std::move(*kept);
    }
    for (const Json& hash : listOr(payload, "mediaHashes"))
        if (hash.is_string() && !hash.get<std::string>().empty())
            accumulator.mediaHashes.insert(hash.get<std::string>());
}

MergePlan mergeViews(const LibraryView& local, const LibraryView& remote,
                     const std::optional<std::string>& lastMergeAt) {
    const std::string lastMerge = lastMergeAt.value_or(kEpoch);
    MergePlan plan;
    LibraryView& merged = plan.view;
    merged.tombstones = mergeTombstones(local.tombstones, remote.tombstones);

    // An id is gathered only if some map yields a candidate for it, so resolveCandidates below has
    // at least one side and its result can be used unchecked.
    IdSet ids;
    for (const LibraryView* view : {&local, &remote}) {
        for (const auto& entry : view->pages)
            ids.insert(entry.first);
        for (const auto& entry : view->trash)
            ids.insert(entry.first);
        for (const auto& [id, tombstone] : view->tombstones)
            if (isPageTombstone(tombstone)) ids.insert(id);
    }
    for (const std::string& id : ids) {
        const auto a = pickCandidate(local, id);
        auto resolution = resolveCandidates(a, pickCandidate(remote, id));
        const Candidate& winner = resolution->winner;
        // A loser with firstWon false means that the local state was beaten, so a is present. Only
        // a live local entry can become a conflict copy.
        if (resolution->loser && !resolution->firstWon && a->kind == CandidateKind::Page) {
            const auto editedAt = textField(a->record, "updatedAt");
            const bool sameContent =
                winner.kind != CandidateKind::Tombstone && contentKey(winner.record) == contentKey(a->record);
            // With the last merge at 10:00, a local edit of 10:05 beaten by a remote one of 10:07
            // is copied, while an edit of 09:50 is not. A deletion has no content to match, so an
            // edit newer than the last merge is also kept when a deletion beats it.
            if (editedAt && *editedAt > lastMerge && !sameContent) plan.conflictCopies.push_back(a->record);
        }
        // A winning deletion record needs no branch, because the merged tombstones already hold
        // it.
        if (winner.kind == CandidateKind::Page)
            merged.pages[id] = winner.record;
        else if (winner.kind == CandidateKind::Trash)
            merged.trash[id] = winner.record;
    }

    IdSet groupIds;
    for (const auto& entry : local.groups)
        groupIds.insert(entry.first);
    for (const auto& entry : remote.groups)
        groupIds.insert(entry.first);
    for (const auto& [id, tombstone] : merged.tombstones)
        if (textField(tombstone, "kind") == std::optional<std::string>("group")) groupIds.insert(id);
    for (const std::string& id : groupIds) {
        auto group = newerGroup(find(local.groups, id), find(remote.groups, id));
        const Json* tombstone = find(merged.tombstones, id);
        // Deletion wins ties for groups too, but a group updated after its deletion comes back.
        // Its deletion record remains in the merged view.
        const bool deleted =
            tombstone && textField(*tombstone, "kind") == std::optional<std::string>("group") &&
            (!group || timeOrEpoch(*tombstone, "deletedAt") >= timeOrEpoch(*group, "updatedAt"));
        if (!deleted && group) merged.groups[id] = std::move(*group);
    }

    merged.mediaHashes = local.mediaHashes;
    for (const std::string& hash : remote.mediaHashes) {
        merged.mediaHashes.insert(hash);
        // Walking the ordered set is what makes mediaNeeded ascending.
        if (!local.mediaHashes.count(hash)) plan.mediaNeeded.push_back(hash);
    }

    for (const auto& [id, page] : merged.pages) {
        const Json* held = find(local.pages, id);
        // deletedAt is left out of this comparison, so an entry restored with the same content is
        // still written when local.pages lacks it, and moveToPages clears its recycle-bin copy.
        if (!held || contentKey(*held) != contentKey(page)) plan.pageWrites.push_back(page);
        if (local.trash.count(id)) plan.moveToPages.push_back(id);
    }
    for (const auto& [id, page] : merged.trash) {
        // The whole record counts here: a copy that differs only in
        // deletedAt would otherwise keep its older time and be purged early.
        const Json* held = find(local.trash, id);
        if (!held || canonicalJson(*held) != canonicalJson(page)) plan.trashWrites.push_back(page);
        if (local.pages.count(id)) plan.moveToTrash.push_back(id);
    }
    // These are the ids held locally that ended in neither merged map. The set keeps an id that
    // was in both local maps from being listed twice.
    IdSet purged;
    for (const RecordMap* held : {&local.pages, &local.trash})
        for (const auto& entry : *held)
            if (!merged.pages.count(entry.first) && !merged.trash.count(entry.first) &&
                purged.insert(entry.first).second)
                plan.purge.push_back(entry.first);

    // Merging never drops a deletion record, so equal sizes mean the same ids and only their kind
    // and deletedAt remain to be compared.
    plan.tombstonesChanged = merged.tombstones.size() != local.tombstones.size();
    for (const auto& [id, tombstone] : local.tombstones) {
        if (plan.tombstonesChanged) break;
        const Json* now = find(merged.tombstones, id);
        plan.tombstonesChanged = !now || textField(*now, "kind") != textField(tombstone, "kind") ||
                                 textField(*now, "deletedAt") != textField(tombstone, "deletedAt");
    }
    // Groups can vanish as well as arrive, so sizes may match by chance, one deleted and one
    // added. The missing id is then found in the loop.
    plan.groupsChanged = merged.groups.size() != local.groups.size();
    for (const auto& [id, group] : local.groups) {
        if (plan.groupsChanged) break;
        const Json* now = find(merged.groups, id);
        plan.groupsChanged = !now || canonicalJson(*now) != canonicalJson(group);
    }

    // This tells whether the local side has work to do. Records that only the local side holds
    // leave it false.
    plan.changed = !plan.pageWrites.empty() || !plan.trashWrites.empty() || !plan.moveToTrash.empty() ||
                   !plan.moveToPages.empty() || !plan.purge.empty() || !plan.conflictCopies.empty() ||
                   !plan.mediaNeeded.empty() || plan.tombstonesChanged || plan.groupsChanged;
    return plan;
}

ChangesetBuild buildChangeset(const LibraryView& view, const Fingerprints& lastSent,
                              const std::string& deviceId, timestamp::Clock::time_point now) {
    ChangesetBuild build;
    const auto changedRecords = [&](const RecordMap& records) {
        Json list = Json::array();
        for (const auto& [id, page] : records) {
            std::string fingerprint = fingerprintOf(page);
            const auto sent = lastSent.find(id);
            if (sent == lastSent.end() || sent->second != fingerprint) list.push_back(page);
            // Recorded whether or not the entry is sent, so the new map describes the whole view.
            // Ids no longer in the view drop out of it, and lastSent itself is not changed.
            build.newFingerprints[id] = std::move(fingerprint);
        }
        return list;
    };
    // If an id were in both maps, the recycle bin's fingerprint would remain, because this order
    // handles trash second.
    Json upsertPages = changedRecords(view.pages);
    Json upsertTrash = changedRecords(view.trash);
    Json tombstones = Json::array();
    // Entries deleted for good are in neither list above, so these records are how a deletion
    // travels. The default of 90 days applies, counted from the same now that is written as
    // createdAt.
    for (const auto& entry : recentTombstones(view.tombstones, now))
        tombstones.push_back(entry.second);
    Json groups = Json::array();
    for (const auto& entry : view.groups)
        groups.push_back(entry.second);
    Json hashes = Json::array();
    for (const std::string& hash : view.mediaHashes)
        hashes.push_back(hash);

    Json& payload = build.payload;
    payload = Json::object();
    payload["schemaVersion"] = 1;
    payload["deviceId"] = deviceId;
    payload["createdAt"] = timestamp::format(now);
    payload["upsertPages"] = std::move(upsertPages);
    payload["upsertTrash"] = std::move(upsertTrash);
    payload["tombstones"] = std::move(tombstones);
    payload["groups"] = std::move(groups);
    payload["mediaHashes"] = std::move(hashes);
    return build;
}

} // namespace brimvale::vault
