// SPDX-License-Identifier: MIT
#pragma once

#include "ai/llm_gateway.h"
#include "ai/wikilinks.h"
#include "library/library_context.h"
#include "library/relation_recall.h"
#include "support/json_text.h"

#include <functional>
#include <string>
#include <vector>

namespace brimvale::ai {

// What the pipeline needs from the relation and merge store.
struct RelationStore {
    // {sourceId, sourceTitle, sourceSlug, relations, relationsSource} -> anything
    std::function<json::Json(const json::Json& input)> persistRelations;
    // -> {source, target, relationId}
    std::function<json::Json(const std::string& sourcePageId, const std::string& targetPageId,
                             const std::string& reason)>
        mergePageInto;
};

// The library's own relation store and merge.
RelationStore libraryRelationStore(const library::LibraryContext& library);

// The model step of the library's relation recall for an entry without
// relations: large candidate lists are narrowed as for a new entry.
library::AnalyzeRelationsWithExisting relationAnalyzer(LlmGateway& gateway);

struct IngestProgress {
    std::function<void(const std::string& stage)> stage;
    std::function<void(const std::vector<std::string>& steps)> steps;
};

inline constexpr size_t kDecisionCandidateLimit = 80;
inline constexpr int kWikiCallDelayMs = 150;

// Up to `limit` summaries keep the full list; above that, the best
// candidates for a merge: those sharing title, tag or text with the new
// material first, then the relation preselection (recent creation, recent
// update). The chosen ones keep their list order.
json::Json selectDecisionCandidates(const std::string& title, const std::string& text,
                                    const json::Json& summaries, size_t limit = kDecisionCandidateLimit);

// Stores a title and a body document as an entry (or folds it into an
// existing one) and links it; the slug of the entry to open.
std::string ingestNewEntry(const library::LibraryContext& library, LlmGateway& gateway,
                           const RelationStore& store, const std::string& title, const json::Json& body,
                           const IngestProgress& progress = {});

// The relation suggestions to store for a freshly stored entry `page`
// (its full record) against `candidates` (summaries).
std::vector<RelationSuggestion> relationStepForNewPage(LlmGateway& gateway, const json::Json& page,
                                                       const json::Json& candidates,
                                                       const IngestProgress& progress = {});

// Model suggestions for `page`, or none when the wikilinks already give two
// strong matches.
std::vector<RelationSuggestion> analyzeRelationsForNewPage(LlmGateway& gateway, const json::Json& page,
                                                           const json::Json& candidates,
                                                           const std::vector<WikilinkMatch>& matches,
                                                           const IngestProgress& progress = {});

// A fetched web page stored as a note; the new entry's slug.
std::string ingestUrl(const library::LibraryContext& library, core::ApiClient& api, const std::string& url);

struct RefreshContext {
    std::string slug;
    std::vector<std::string> prevPageTypes;
    std::vector<std::string> prevTags; // after an edit: the tags just saved
};

// Background refresh of page types and tags after an editor save
// ("wiki_edit") or a restore ("wiki_restore"); the updated record. Throws
// (after logging) when the model call fails.
json::Json refreshEntryMetadata(const library::LibraryContext& library, LlmGateway& gateway,
                                const std::string& pageId, const std::string& label,
                                const std::optional<RefreshContext>& context);

// Tells the model an entry went to the recycle bin; failures are logged only.
void notifyEntryDeleted(const library::LibraryContext& library, LlmGateway& gateway,
                        const std::string& pageId);

} // namespace brimvale::ai
