// SPDX-License-Identifier: MIT
#pragma once

#include "ai/wiki_response.h"
#include "support/json_text.h"

#include <string>
#include <string_view>
#include <vector>

namespace brimvale::ai {

// Finding relation targets without the model: the [[anchors]] a text names,
// matched against entry summaries; and the narrowing of a large candidate
// list before the model sees it.

struct WikilinkMatch {
    std::string anchor;
    std::string targetId;
    std::string targetSlug;
    std::string targetTitle;
    int score = 0; // 100, 95, 90, 80, 70 or 60
};

inline constexpr int kStrongWikilinkScore = 80;
inline constexpr double kWikilinkConfidence = 0.92;
inline constexpr size_t kPreselectionTrigger = 80;
inline constexpr size_t kPreselectionSize = 50;

// Trimmed anchors of 1 to 60 characters, first appearance order, no repeats.
std::vector<std::string> extractWikilinks(std::string_view text);

// `summaries` are entry summaries ({id, slug, title, tags, ...}) in list
// order; among equal scores the earlier one wins.
std::vector<WikilinkMatch> matchWikilinks(const std::vector<std::string>& anchors,
                                          const json::Json& summaries, const std::string& skipId);

std::vector<RelationSuggestion> wikilinkRelations(const std::vector<WikilinkMatch>& matches);

// The model's suggestions first; then the wikilink ones for targets the
// model did not name.
std::vector<RelationSuggestion> mergeRelationLists(const std::vector<RelationSuggestion>& suggestions,
                                                   const std::vector<WikilinkMatch>& matches,
                                                   const json::Json& summaries);

// At most `limit` distinct candidates: same source host, same group, created
// within 14 days of the page, then the most recently updated. `page` has
// sourceUrl, groupId and createdAt (each may be missing or null).
json::Json preselectCandidates(const json::Json& page, const json::Json& candidates,
                               size_t limit = kPreselectionSize);

// The host name of a URL without a leading "www."; "" when it has none.
std::string hostWithoutWww(const std::string& url);

// Lower case as the page's scripts do it (Unicode-aware).
std::string lowerCase(std::string_view text);

// Length in UTF-16 code units, as the page's scripts count it.
size_t utf16Length(std::string_view text);

} // namespace brimvale::ai
