// SPDX-License-Identifier: MIT
#include "library/relation_store.h"

#include "library/entry_store.h"
#include "library/library_lock.h"
#include "library/page_files.h"
#include "library/page_types.h"
#include "support/errors.h"
#include "support/ids.h"
#include "support/timestamp.h"

#include <algorithm>
#include <set>

namespace brimvale::library {

using json::Json;

namespace {

// Stores typed relations as JSON arrays inside the page records they belong to, and keeps the
// inverse on the target in step. Proposals are filtered by proposedRelationsFromJson, split by
// confidence and then merged into the source and target pages by persistRelations; a proposal
// without a target waits in unresolvedRelations until it is resolved or discarded. The changing
// operations share one pattern: take the library lock, read the pages that matter, edit them in
// memory and write back the changed ones through writeChanged. The in-memory pages are handled by
// index, reference or pointer, so these must not outlive a new read.
constexpr double kInverseFactor = 0.9;

// The types a proposal may carry. Names that arise only as inverses, such as "extends" for
// "builds_on", are left out, so a proposal using one is dropped.
const char* const kProposedTypes[] = {"related", "builds_on", "contrasts", "depends_on", "implements"};

// Whole numbers stay integers in the file, as a browser would print them.
Json number(double value) {
    // The cast to an integer and back is lossless only for whole values: 1.0 is stored as 1, while
    // 0.72 becomes 0 on the way and stays a double.
    if (value == static_cast<double>(static_cast<long long>(value))) return static_cast<long long>(value);
    return value;
}

// Without a reason the key is removed, not set to null or left as it was, so an update never keeps
// the reason of an earlier proposal.
void setReason(Json& relation, const std::optional<std::string>& reason) {
    if (reason)
        relation["reason"] = *reason;
    else
        relation.erase("reason");
}

std::optional<std::string> reasonOf(const Json& record) {
    const Json* reason = jsonField(record, "reason");
    if (reason && reason->is_string()) return reason->get<std::string>();
    return std::nullopt;
}

// Gives a reference into the page that can be edited in place. A missing or non-array value is
// replaced by an empty array, so even a lookup can add the key to the page in memory; it reaches
// the disk only if that page is written.
Json& arrayField(Json& page, const char* key) {
    Json& value = page[key];
    if (!value.is_array()) value = Json::array();
    return value;
}

// Index of the first entry with that id, or -1.
int indexOfField(const Json& pages, const char* field, const std::string& value) {
    // The first match wins, so the order in which the pages were read decides between two entries
    // with the same slug.
    for (size_t i = 0; i < pages.size(); ++i)
        if (jsonString(pages[i], field) == value) return static_cast<int>(i);
    return -1;
}

int indexOfId(const Json& pages, const std::string& id) {
    return indexOfField(pages, "id", id);
}

int indexOfSlug(const Json& pages, const std::string& slug) {
    return indexOfField(pages, "slug", slug);
}

// Target and type together identify a relation within a page: the same two entries may be linked
// by "related" and "depends_on" at once. The pointer goes into the page's array and must not be
// used after that array grows or shrinks.
Json* relationTo(Json& page, const std::string& targetId, const std::string& type) {
    for (auto& relation : arrayField(page, "outgoingRelations"))
        if (jsonString(relation, "targetId") == targetId && jsonString(relation, "relationType") == type)
            return &relation;
    return nullptr;
}

// Slug and title are passed separately because persistRelations takes them from its input when the
// source is the target of an inverse. They are copies made at creation; the link itself is
// targetId.
Json newRelation(const Json& target, const std::string& type, double confidence,
                 const std::optional<std::string>& reason, const std::string& status,
                 const std::string& targetSlug, const std::string& targetTitle) {
    OutgoingRelation relation;
    relation.id = newId();
    relation.targetId = jsonString(target, "id");
    relation.targetSlug = targetSlug;
    relation.targetTitle = targetTitle;
    relation.relationType = type;
    relation.confidence = confidence;
    relation.reason = reason;
    relation.status = status;
    relation.createdAt = timestamp::now();
    return relation.toJson();
}

// Written back with a new version; updatedAt is for edits of the entry itself.
void writeChanged(const LibraryContext& library, Json& page) {
    // The caller must hold the library lock from reading the page until here, or a change made in
    // between would be overwritten. Call it once per changed page and operation, since each call
    // raises the version.
    page["version"] = nextVersion(page);
    writePageToItsFolder(library, page);
}

// Overwrites the relation from `from` to `to` with this type, or appends one.
// True when that changed anything.
bool upsertRelation(Json& from, const Json& to, const std::string& type, double confidence,
                    const std::optional<std::string>& reason, const std::string& status,
                    const std::string& toSlug, const std::string& toTitle) {
    // An update keeps the relation's id, createdAt and stored target slug and title; only
    // confidence, reason and status are replaced. Ids handed out earlier therefore stay usable for
    // confirmRelation and rejectRelation.
    if (Json* existing = relationTo(from, jsonString(to, "id"), type)) {
        const Json before = *existing;
        (*existing)["confidence"] = number(confidence);
        setReason(*existing, reason);
        (*existing)["status"] = status;
        // Compares the whole relation, so proposing the same values again reports no change and
        // the caller can skip the write and the new version.
        return *existing != before;
    }
    arrayField(from, "outgoingRelations")
        .push_back(newRelation(to, type, confidence, reason, status, toSlug, toTitle));
    return true;
}

Json idsJson(const std::vector<std::string>& ids) {
    Json out = Json::array();
    for (const auto& id : ids)
        out.push_back(id);
    return out;
}

Json affected(const std::vector<std::string>& ids) {
    return Json{{"affectedIds", idsJson(ids)}};
}

} // namespace

std::vector<ProposedRelation> proposedRelationsFromJson(const Json& relations) {
    std::vector<ProposedRelation> out;
    if (!relations.is_array()) return out;
    for (const auto& item : relations) {
        const Json* slug = jsonField(item, "slug");
        const Json* confidence = jsonField(item, "confidence");
        const std::string type = jsonString(item, "relationType");
        // The null checks come first because the later parts dereference the pointers. A
        // confidence given as text, such as "high", drops the item; it is not converted.
        if (!slug || !slug->is_string() || slug->get<std::string>().empty() || !confidence ||
            !confidence->is_number())
            continue;
        // The inverse and merge names are never proposed.
        if (std::none_of(std::begin(kProposedTypes), std::end(kProposedTypes),
                         [&](const char* known) { return type == known; }))
            continue;
        // An item is judged on its own, so one bad item does not cost the others, and the
        // survivors keep their order. A reason that is not a string is treated as absent.
        out.push_back({slug->get<std::string>(), type, confidence->get<double>(), reasonOf(item)});
    }
    return out;
}

RelationsByThreshold splitRelationsByThreshold(const std::vector<ProposedRelation>& relations) {
    RelationsByThreshold out;
    for (const auto& relation : relations) {
        // Both bounds are inclusive: 0.55 is automatic, 0.549 and 0.3 are pending, and 0.29 lands
        // in neither list and is forgotten.
        if (relation.confidence >= AUTO_RELATION_THRESHOLD)
            out.automatic.push_back(relation);
        else if (relation.confidence >= PENDING_RELATION_THRESHOLD)
            out.pending.push_back(relation);
    }
    return out;
}

Json PersistRelationsResult::toJson() const {
    Json list = Json::array();
    for (const auto& item : unresolved)
        list.push_back(item.toJson());
    return Json{{"affectedIds", idsJson(affectedIds)}, {"unresolved", std::move(list)}};
}

PersistRelationsResult persistRelations(const LibraryContext& library, const PersistRelationsInput& input) {
    PersistRelationsResult result;
    const auto split = splitRelationsByThreshold(input.relations);
    // Returns before taking the lock when no proposal reaches the pending threshold. affectedIds
    // is then empty, although it names the source whenever the source is found.
    if (split.automatic.empty() && split.pending.empty()) return result;

    auto lock = lockLibrary(library.path);
    // A proposal's slug field may hold an id, so these strings mix ids and slugs. The target
    // lookup below compares both fields for the same reason.
    std::vector<std::string> mentioned{input.sourceId};
    for (const auto* group : {&split.automatic, &split.pending})
        for (const auto& proposal : *group)
            mentioned.push_back(proposal.slug);
    Json pages = readPagesMentioning(library, mentioned);
    const int sourceIndex = indexOfId(pages, input.sourceId);
    if (sourceIndex < 0) return result;

    bool sourceChanged = false;
    std::vector<int> changedTargets;
    // Applies one proposal to the pages in memory and notes what changed; nothing is written until
    // both groups are done. The status is given to the relation and its inverse alike.
    const auto handle = [&](const ProposedRelation& proposal, const char* status) {
        int targetIndex = -1;
        for (size_t i = 0; i < pages.size() && targetIndex < 0; ++i)
            if (jsonString(pages[i], "slug") == proposal.slug || jsonString(pages[i], "id") == proposal.slug)
                targetIndex = static_cast<int>(i);
        Json& source = pages[sourceIndex];
        if (targetIndex < 0) {
            const auto same = [&](const std::string& slug, const std::string& type) {
                return slug == proposal.slug && type == proposal.relationType;
            };
            for (const auto& stored : arrayField(source, "unresolvedRelations"))
                if (same(jsonString(stored, "attemptedSlug"), jsonString(stored, "relationType"))) return;
            // New unresolved items are appended to the source only after both loops, so the stored
            // list does not show them yet. Without this second check, "missing"/"depends_on"
            // proposed twice in one call would be kept twice. The first one stays, with its own
            // confidence and reason.
            for (const auto& added : result.unresolved)
                if (same(added.attemptedSlug, added.relationType)) return;
            UnresolvedRelation unresolved;
            unresolved.relationId = newId();
            unresolved.attemptedSlug = proposal.slug;
            // The title shown for an unresolved item is the proposal's reason when it has one,
            // otherwise the slug that was tried.
            unresolved.attemptedTitle = proposal.reason.value_or(proposal.slug);
            unresolved.source = input.relationsSource;
            unresolved.relationType = proposal.relationType;
            unresolved.confidence = proposal.confidence;
            unresolved.reason = proposal.reason;
            unresolved.capturedAt = timestamp::now();
            result.unresolved.push_back(std::move(unresolved));
            return;
        }
        // The source named itself, by slug or id; the proposal is dropped without becoming
        // unresolved.
        if (targetIndex == sourceIndex) return;
        Json& target = pages[targetIndex];
        if (upsertRelation(source, target, proposal.relationType, proposal.confidence, proposal.reason,
                           status, jsonString(target, "slug"), jsonString(target, "title")))
            sourceChanged = true;
        // The mirror uses the inverse type and 0.9 of the confidence: "builds_on" at 0.8 from a to
        // b becomes "extends" at 0.72 from b to a. A type without an inverse leaves the target
        // untouched.
        const auto inverse = inverseRelationType(proposal.relationType);
        if (!inverse) return;
        if (!upsertRelation(target, source, *inverse, proposal.confidence * kInverseFactor, proposal.reason,
                            status, input.sourceSlug, input.sourceTitle))
            return;
        // A target reached by several proposals is listed once, so it is written once and its
        // version rises by one step.
        if (std::find(changedTargets.begin(), changedTargets.end(), targetIndex) == changedTargets.end())
            changedTargets.push_back(targetIndex);
    };
    for (const auto& proposal : split.automatic)
        handle(proposal, "auto");
    for (const auto& proposal : split.pending)
        handle(proposal, "pending");

    Json& unresolvedList = arrayField(pages[sourceIndex], "unresolvedRelations");
    for (const auto& item : result.unresolved)
        unresolvedList.push_back(item.toJson());

    // The source is left alone when only an inverse changed, for example one that was missing on
    // the target. Its id still heads affectedIds.
    if (sourceChanged || !result.unresolved.empty()) writeChanged(library, pages[sourceIndex]);
    result.affectedIds.push_back(input.sourceId);
    for (const int index : changedTargets) {
        writeChanged(library, pages[index]);
        result.affectedIds.push_back(jsonString(pages[index], "id"));
    }
    return result;
}

Json getRelatedForPage(const LibraryContext& library, const std::string& slug) {
    Json out = Json{{"outgoing", Json::array()},
                    {"incoming", Json::array()},
                    {"mergedFrom", Json::array()},
                    {"mergedInto", Json::array()},
                    {"unresolved", Json::array()}};
    // One pass for the entry and the entries that point at it, with the id
    // the listing knows; a second only when the entry found has another id.
    std::vector<std::string> mentioned{slug};
    // Incoming relations name this entry by targetId, so its id is searched for as well; the slug
    // alone could miss pages that point at it.
    if (const auto listed = findPageBySlug(library, slug)) mentioned.push_back(jsonString(*listed, "id"));
    Json pages = readPagesMentioning(library, mentioned);
    int index = indexOfSlug(pages, slug);
    if (index < 0) return out;
    const std::string id = jsonString(pages[index], "id");
    // The listing gave no id or a different one. The read is repeated with the id actually found,
    // and the index is looked up again because the new list may be ordered differently.
    if (std::find(mentioned.begin(), mentioned.end(), id) == mentioned.end()) {
        pages = readPagesMentioning(library, {slug, id});
        index = indexOfSlug(pages, slug);
    }
    Json& page = pages[index];

    // Pairs of other entry and type already shown as outgoing. Types are compared as stored, so
    // "related" on both sides collapses into one row, while "builds_on" from c still shows as
    // incoming beside this entry's own "extends" to c.
    std::set<std::pair<std::string, std::string>> outgoingPairs;
    for (const auto& relation : arrayField(page, "outgoingRelations")) {
        Json row = Json::object();
        row["relationId"] = jsonString(relation, "id");
        row["targetId"] = jsonString(relation, "targetId");
        row["targetSlug"] = jsonString(relation, "targetSlug");
        row["targetTitle"] = jsonString(relation, "targetTitle");
        row["relationType"] = jsonString(relation, "relationType");
        row["confidence"] = relation.value("confidence", Json(0));
        if (const auto reason = reasonOf(relation)) row["reason"] = *reason;
        row["status"] = jsonString(relation, "status");
        // Must come before the row is moved into the answer, as the move empties it.
        outgoingPairs.emplace(row["targetId"], row["relationType"]);
        out["outgoing"].push_back(std::move(row));
    }
    for (auto& other : pages) {
        const std::string otherId = jsonString(other, "id");
        // Deleted entries are skipped only as sources. An outgoing relation to a deleted target is
        // still listed.
        if (otherId == id || jsonField(other, "deletedAt")) continue;
        for (const auto& relation : arrayField(other, "outgoingRelations")) {
            if (jsonString(relation, "targetId") != id) continue;
            const std::string type = jsonString(relation, "relationType");
            // A mirrored pair shows once, as outgoing.
            if (outgoingPairs.count({otherId, type})) continue;
            Json row = Json::object();
            row["relationId"] = jsonString(relation, "id");
            row["sourceId"] = otherId;
            row["sourceSlug"] = jsonString(other, "slug");
            row["sourceTitle"] = jsonString(other, "title");
            row["relationType"] = type;
            row["confidence"] = relation.value("confidence", Json(0));
            if (const auto reason = reasonOf(relation)) row["reason"] = *reason;
            row["status"] = jsonString(relation, "status");
            out["incoming"].push_back(std::move(row));
        }
    }
    out["mergedFrom"] = arrayField(page, "mergedFrom");
    out["mergedInto"] = arrayField(page, "mergedInto");
    out["unresolved"] = arrayField(page, "unresolvedRelations");
    return out;
}

Json resolveUnresolvedRelation(const LibraryContext& library, const std::string& sourceId,
                               const std::string& unresolvedRelationId, const std::string& targetId) {
    auto lock = lockLibrary(library.path);
    Json pages = readPagesMentioning(library, {sourceId, targetId});
    const int sourceIndex = indexOfId(pages, sourceId);
    const int targetIndex = indexOfId(pages, targetId);
    // A relation of an entry to itself means nothing; treat it as not found.
    if (sourceIndex < 0 || targetIndex < 0 || sourceIndex == targetIndex) return affected({});
    Json& source = pages[sourceIndex];
    Json& target = pages[targetIndex];
    Json& list = arrayField(source, "unresolvedRelations");
    const auto it = std::find_if(list.begin(), list.end(), [&](const Json& item) {
        return jsonString(item, "relationId") == unresolvedRelationId;
    });
    if (it == list.end()) return affected({});
    // Copied before the erase, which invalidates the iterator; the fields below are read from the
    // copy.
    const Json unresolved = *it;
    list.erase(it);

    const std::string type = jsonString(unresolved, "relationType");
    const std::string attempted = jsonString(unresolved, "attemptedSlug");
    const auto reason = reasonOf(unresolved);
    const Json* confidenceField = jsonField(unresolved, "confidence");
    const double confidence =
        confidenceField && confidenceField->is_number() ? confidenceField->get<double>() : 0;
    // An existing relation of this type to the target is kept as it is, with its own confidence
    // and status. A new one is "auto" whatever its confidence, even one captured as pending at
    // 0.4.
    if (!relationTo(source, targetId, type))
        arrayField(source, "outgoingRelations")
            .push_back(newRelation(target, type, confidence,
                                   reason.value_or("用户解析自 unresolved: " + attempted), "auto",
                                   jsonString(target, "slug"), jsonString(target, "title")));
    const auto inverse = inverseRelationType(type);
    // Written even when no relation was added, because the unresolved item is gone from the
    // source.
    writeChanged(library, source);
    if (!inverse) return affected({sourceId});
    if (!relationTo(target, sourceId, *inverse)) {
        arrayField(target, "outgoingRelations")
            .push_back(newRelation(source, *inverse, confidence * kInverseFactor,
                                   "反向：" + reason.value_or("用户解析 " + attempted), "auto",
                                   jsonString(source, "slug"), jsonString(source, "title")));
        writeChanged(library, target);
    }
    // Names the target also when its inverse already existed and it was not written.
    return affected({sourceId, targetId});
}

Json discardUnresolvedRelation(const LibraryContext& library, const std::string& sourceId,
                               const std::string& unresolvedRelationId) {
    auto lock = lockLibrary(library.path);
    Json pages = readPagesMentioning(library, {sourceId});
    const int sourceIndex = indexOfId(pages, sourceId);
    if (sourceIndex < 0) return affected({});
    Json& list = arrayField(pages[sourceIndex], "unresolvedRelations");
    const auto it = std::find_if(list.begin(), list.end(), [&](const Json& item) {
        return jsonString(item, "relationId") == unresolvedRelationId;
    });
    // An unknown id leaves the page unwritten, so discarding twice raises the version only once.
    if (it == list.end()) return affected({});
    list.erase(it);
    writeChanged(library, pages[sourceIndex]);
    return affected({sourceId});
}

namespace {

// The first entry holding an outgoing relation with that id.
std::pair<Json*, Json*> findRelation(Json& pages, const std::string& relationId) {
    for (auto& page : pages)
        for (auto& relation : arrayField(page, "outgoingRelations"))
            if (jsonString(relation, "id") == relationId) return {&page, &relation};
    return {nullptr, nullptr};
}

} // namespace

void confirmRelation(const LibraryContext& library, const std::string& relationId) {
    auto lock = lockLibrary(library.path);
    Json pages = readPagesMentioning(library, {relationId});
    const auto [page, relation] = findRelation(pages, relationId);
    // Unknown ids and relations already "auto" end here without a write or a new version.
    if (!page || jsonString(*relation, "status") == "auto") return;
    (*relation)["status"] = "auto";
    writeChanged(library, *page);
}

void rejectRelation(const LibraryContext& library, const std::string& relationId) {
    auto lock = lockLibrary(library.path);
    // The relation names its target; read again with it to find both.
    Json pages = readPagesMentioning(library, {relationId});
    // This pair of pointers lives only for the statement, since the assignment replaces what it
    // points into. The relation is searched for again in the new list.
    if (const auto [page, relation] = findRelation(pages, relationId); page)
        pages = readPagesMentioning(library, {relationId, jsonString(*relation, "targetId")});
    const auto [page, relation] = findRelation(pages, relationId);
    if (!page) return;
    // Thrown before anything is edited, so the stored pages stay as they were.
    if (jsonString(*relation, "status") != "pending")
        throw Error("Error", "只能拒绝 pending 关系，已确认的关系请用其他方式撤销");
    // The ids and the inverse type are copied out now, because the erase below destroys the
    // relation they are read from.
    const std::string pageId = jsonString(*page, "id");
    const std::string targetId = jsonString(*relation, "targetId");
    const auto inverse = inverseRelationType(jsonString(*relation, "relationType"));
    Json& own = arrayField(*page, "outgoingRelations");
    own.erase(std::find_if(own.begin(), own.end(),
                           [&](const Json& item) { return jsonString(item, "id") == relationId; }));
    const int targetIndex = indexOfId(pages, targetId);
    // A target that is gone, or a type without an inverse, does not stop the removal; only the
    // entry's own side is then dropped.
    if (inverse && targetIndex >= 0 && &pages[targetIndex] != page) {
        Json& target = pages[targetIndex];
        Json& theirs = arrayField(target, "outgoingRelations");
        // Collects the relations that stay. Those of the inverse type pointing back at this entry
        // are left out, whatever their status; relations of other types between the two entries
        // remain.
        Json kept = Json::array();
        for (auto& item : theirs)
            if (!(jsonString(item, "targetId") == pageId && jsonString(item, "relationType") == *inverse))
                kept.push_back(std::move(item));
        // Measured before the assignment. Moving the items out emptied them but did not shorten
        // the array, so the sizes differ exactly when something was left out.
        const bool removed = kept.size() != theirs.size();
        theirs = std::move(kept);
        if (removed) writeChanged(library, target);
    }
    // The entry's own page is written last. If writing the target fails, the pending relation is
    // still on disk and can be rejected again.
    writeChanged(library, *page);
}

} // namespace brimvale::library
