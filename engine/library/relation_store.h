// SPDX-License-Identifier: MIT
#pragma once

#include "library/library_context.h"
#include "library/records.h"
#include "support/json_text.h"

#include <optional>
#include <string>
#include <vector>

namespace brimvale::library {

// Typed relations between entries: stored on the proposing entry, mirrored
// by their inverse (at 0.9 times the confidence) on the target; proposals
// whose target is not found are kept as unresolved. Each operation reads all
// entries and writes the changed ones back under the library lock. A changed
// entry gets a new version (so the change travels in a sync) but keeps its
// updatedAt, which shows the last edit; the manifest stays and no event is
// raised.
// Missing records give empty results rather than errors.

constexpr double AUTO_RELATION_THRESHOLD = 0.55;
constexpr double PENDING_RELATION_THRESHOLD = 0.3;

struct ProposedRelation {
    std::string slug; // the target's slug, or its id
    std::string relationType;
    double confidence = 0;
    std::optional<std::string> reason;
};

// The valid proposals of a JSON list: a string slug, one of the five
// proposed types and a numeric confidence; others are dropped.
std::vector<ProposedRelation> proposedRelationsFromJson(const json::Json& relations);

struct RelationsByThreshold {
    std::vector<ProposedRelation> automatic; // confidence >= 0.55
    std::vector<ProposedRelation> pending;   // 0.3 <= confidence < 0.55
};
RelationsByThreshold splitRelationsByThreshold(const std::vector<ProposedRelation>& relations);

struct PersistRelationsInput {
    std::string sourceId;
    std::string sourceTitle;
    std::string sourceSlug;
    std::vector<ProposedRelation> relations;
    std::string relationsSource = "llm"; // "llm", "wikilink" or "merge"
};
struct PersistRelationsResult {
    std::vector<std::string> affectedIds; // the source first
    std::vector<UnresolvedRelation> unresolved;
    json::Json toJson() const; // {affectedIds, unresolved}
};
PersistRelationsResult persistRelations(const LibraryContext& library, const PersistRelationsInput& input);

// {outgoing, incoming, mergedFrom, mergedInto, unresolved} of the entry with
// that slug (live ones first); five empty lists when there is none.
json::Json getRelatedForPage(const LibraryContext& library, const std::string& slug);

// Both answer {affectedIds}.
json::Json resolveUnresolvedRelation(const LibraryContext& library, const std::string& sourceId,
                                     const std::string& unresolvedRelationId, const std::string& targetId);
json::Json discardUnresolvedRelation(const LibraryContext& library, const std::string& sourceId,
                                     const std::string& unresolvedRelationId);

// A pending relation becomes "auto" (its inverse keeps its status).
void confirmRelation(const LibraryContext& library, const std::string& relationId);
// Removes a pending relation and its inverses; a relation that is not
// pending fails with "只能拒绝 pending 关系，已确认的关系请用其他方式撤销".
void rejectRelation(const LibraryContext& library, const std::string& relationId);

} // namespace brimvale::library
