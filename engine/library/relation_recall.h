// SPDX-License-Identifier: MIT
#pragma once

#include "library/library_context.h"
#include "support/json_text.h"

#include <functional>
#include <string>

namespace brimvale::library {

constexpr int RELATION_RECALL_COOLDOWN_MINUTES = 5;

// The language-model step of a relation recall. newPage: {title, pageTypes,
// tags, sourceUrl?, keyPoints}; candidates: the summaries of the other live
// entries (listPages items). Answers the suggested relations
// [{slug, relationType, confidence, reason?}], possibly empty; it should not
// throw (a failed call is an empty answer). It runs without the library
// lock, so it may take its time.
using AnalyzeRelationsWithExisting =
    std::function<json::Json(const json::Json& newPage, const json::Json& candidates)>;

struct RelationRecallResult {
    bool ran = false;
    int added = 0; // new "auto" relations on the entry
};

// Asks the model for relations of a live entry that has not been recalled in
// the last five minutes and stores them (persistRelations, "llm"). The entry
// is read again under the lock after the model answers, so edits made
// meanwhile are kept; only lastRelationRecallAt is set on it.
RelationRecallResult ensureRelationsForOrphan(const LibraryContext& library, const std::string& id,
                                              const AnalyzeRelationsWithExisting& analyze);

} // namespace brimvale::library
