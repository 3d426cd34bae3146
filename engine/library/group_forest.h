// SPDX-License-Identifier: MIT
#pragma once

#include "library/library_context.h"
#include "library/records.h"
#include "support/json_text.h"

#include <memory>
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

// Makes the tree entry of one list item (a summary as the list commands
// write it); nothing when the text is not one JSON object. Keeps its buffers
// from one item to the next.
class TreeEntryReader {
  public:
    TreeEntryReader();
    ~TreeEntryReader();
    TreeEntryReader(const TreeEntryReader&) = delete;
    TreeEntryReader& operator=(const TreeEntryReader&) = delete;
    std::optional<TreeEntry> read(std::string_view summaryText);

  private:
    struct Parser;
    std::unique_ptr<Parser> m_parser;
};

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

// Buckets the entries by groupId into the nodes and counts them. Returns the
// texts of the entries that belong to no node (no group, or one not in the
// forest), in the entries' order.
std::vector<std::string_view> attachPagesToForest(std::vector<GroupNode>& forest,
                                                  const std::vector<TreeEntry>& entries);

json::Json forestToJson(const std::vector<GroupNode>& forest);

// How many of the newest live entries the tree also gives in full: the home
// view's first cards, drawn with the tree and no second read.
inline constexpr size_t kRecentSummaries = 12;

// The answer of "groupTree" (its shape is described in group_commands.cpp),
// under the library lock. With `firstScreen`, only what the sidebar shows
// before anything is opened: the newest `firstScreen` entries without a group
// and of each root group, none of deeper groups; the counts stay whole.
json::Json groupTree(const LibraryContext& library, std::optional<size_t> firstScreen = std::nullopt);

} // namespace brimvale::library
