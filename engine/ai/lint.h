// SPDX-License-Identifier: MIT
#pragma once

#include "library/library_context.h"
#include "support/json_text.h"
#include "support/timestamp.h"

#include <string_view>

namespace brimvale::ai {

// The health report: a deterministic scan of the stored entries for orphans,
// broken relations, stale references and near-duplicate slugs. No model, no
// service, nothing written.
struct LintConfig {
    static constexpr int STALE_DAYS = 90;
    static constexpr double DUPLICATE_SIMILARITY = 0.7;
    static constexpr int ORPHAN_MIN_DAYS = 14;
    static constexpr int WEIGHT_ORPHAN = 5;
    static constexpr int WEIGHT_DANGLING = 8;
    static constexpr int WEIGHT_STALE = 3;
    static constexpr int WEIGHT_DUPLICATE = 10;
};

// Jaccard index of the two slugs' character-bigram sets (lower-cased).
double bigramSimilarity(std::string_view a, std::string_view b);

// The report over these entry records (live and deleted; deleted ones are
// left out) at time `now`.
json::Json lintPages(const json::Json& records, timestamp::Clock::time_point now);

json::Json runLint(const library::LibraryContext& library);

} // namespace brimvale::ai
