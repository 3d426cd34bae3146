// SPDX-License-Identifier: MIT
#pragma once

#include "library/library_context.h"
#include "support/json_text.h"

#include <functional>
#include <optional>
#include <string>
#include <vector>

namespace brimvale::library {

// Folding one entry into another and taking it out again. Both hold the
// library lock for their whole run and fail with the message to show.

// Receives "preparing", "merging" and "archiving" as the merge goes on.
using MergeStageCallback = std::function<void(const std::string& stage)>;

struct MergeResult {
    json::Json source; // the archived source, in the recycle bin
    json::Json target;
    std::string relationId;
};

// Appends the merge block to the target's text (its document stays), links
// both entries with one MergeLink and moves the source to the recycle bin.
MergeResult mergePageInto(const LibraryContext& library, const std::string& sourcePageId,
                          const std::string& targetPageId, const std::optional<std::string>& reason,
                          const MergeStageCallback& onStageChange = {});

struct SplitResult {
    json::Json source;
    json::Json main;
};

// Undoes one merge: the block and the link pair go, the source comes back
// from the recycle bin as a new version, and both entries end up related.
SplitResult splitPageFromMerge(const LibraryContext& library, const std::string& relationId);

// The text block a merge appends to the target (lines joined by "\n").
std::string buildMergeBlock(const json::Json& source, const std::vector<std::string>& keyPoints,
                            const std::string& mergedAt);

} // namespace brimvale::library
