// SPDX-License-Identifier: MIT
#pragma once

#include "library/library_context.h"
#include "library/records.h"
#include "support/json_text.h"

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace brimvale::library {

// A live entry as the tree places it: the fields of its summary the sidebar
// and the home view draw (see kTreeEntryFields), as a compact JSON object,
// and the two fields the tree sorts and places by, each "" unless a string.
// The rest of a summary, the preview most of all, is half the list's bytes
// and is read for the few cards shown (pageSummaries).
struct TreeEntry {
    std::string itemText;
    std::string groupId;
    std::string updatedAt;
};

// The summary fields a tree entry keeps, in the summary's own order.
inline constexpr std::string_view kTreeEntryFields[] = {"id",   "slug",    "title",    "pageTypes",
                                                        "tags", "groupId", "updatedAt"};

// The entries of a list answer (a JSON array of summaries, as the list
// commands write it), in its order. Nothing when the text is not an array
// of objects.
std::optional<std::vector<TreeEntry>> treeEntriesOf(std::string_view listText);

// One group of the tree as the sidebar draws it. pages and the counts are
// filled by attachPagesToForest.
struct GroupNode {
    Group group;
    int depth = 0;
    std::vector<GroupNode> children;
    std::vector<std::string_view> pages; // tree entry texts, newest updatedAt first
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

// Buckets the entries by groupId into the nodes and counts them; an entry
// whose group is not in the forest belongs to no node.
void attachPagesToForest(std::vector<GroupNode>& forest, const std::vector<TreeEntry>& entries);

json::Json forestToJson(const std::vector<GroupNode>& forest);

} // namespace brimvale::library
