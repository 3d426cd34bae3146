// SPDX-License-Identifier: MIT
#pragma once

#include "library/library_context.h"
#include "library/records.h"
#include "support/json_text.h"

#include <vector>

namespace brimvale::library {

// One group of the tree as the sidebar draws it. pages and the counts are
// filled by attachPagesToForest.
struct GroupNode {
    Group group;
    int depth = 0;
    std::vector<GroupNode> children;
    json::Json pages = json::Json::array(); // entry summaries, newest updatedAt first
    long long directCount = 0;
    long long totalCount = 0;
    // {group, depth, children, pages, directCount, totalCount}
    json::Json toJson() const;
};

// The roots of the tree, siblings in ascending order (ties in list order).
// Bad parent links are repaired for display only: a missing parent, a group
// that is its own parent (shown last) and every member of a loop make a root.
std::vector<GroupNode> buildForest(const std::vector<Group>& groups);
std::vector<GroupNode> buildForest(const LibraryContext& library);

// Buckets the summaries by groupId into the nodes and counts them; a summary
// whose group is not in the forest belongs to no node.
void attachPagesToForest(std::vector<GroupNode>& forest, const json::Json& summaries);

json::Json forestToJson(const std::vector<GroupNode>& forest);

} // namespace brimvale::library
