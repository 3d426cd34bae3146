// SPDX-License-Identifier: MIT
#pragma once

#include "library/library_context.h"
#include "library/records.h"
#include "support/json_text.h"

#include <optional>
#include <string>
#include <vector>

namespace brimvale::library {

// The group tree in "groups.json". Every write holds the library lock for
// its whole read-modify-write. Failures throw Error with the message to show
// ("Group not found: <id>", the cycle and depth messages below, or the
// "Failed to parse groups.json: …" of a broken file).

constexpr int MAX_GROUP_DEPTH = 5;
// "分组嵌套不能超过 5 层"
std::string groupDepthMessage();

// The groups of a "groups.json" array that have an id and a name.
std::vector<Group> groupsFromJson(const json::Json& groups);

// -1 for no group (none given, or an id that names no group); otherwise the
// parent steps up to a root, at most 11 (so a loop cannot run forever).
int groupDepth(const std::vector<Group>& groups, const std::optional<std::string>& id);

// Whether giving `id` the parent `newParent` would close a loop (also true
// when the walk up from the new parent meets a loop already stored).
bool wouldCreateCycle(const std::vector<Group>& groups, const std::string& id,
                      const std::optional<std::string>& newParent);

// Levels below the group (0 for a group without children), at most 11.
int subtreeHeight(const std::vector<Group>& groups, const std::string& id);

json::Json listGroups(const LibraryContext& library);
std::optional<json::Json> getGroupById(const LibraryContext& library, const std::string& id);

// The new group goes last among its siblings; raises the manifest's groupCount.
json::Json createGroup(const LibraryContext& library, const std::string& name,
                       const std::optional<std::string>& parentId);
json::Json renameGroup(const LibraryContext& library, const std::string& id, const std::string& name);

// parentId: absent keeps the parent, null makes a root group. The whole
// sub-tree must still fit in MAX_GROUP_DEPTH levels at its new place.
json::Json moveGroup(const LibraryContext& library, const std::string& id,
                     const std::optional<std::optional<std::string>>& parentId, double order);

// Records a group tombstone, promotes the direct children to roots and
// ungroups the group's entries, or moves its live entries to the recycle bin
// with deletePages; each entry it touches gets a new version, its updatedAt
// stays. Nothing happens for an unknown id.
void deleteGroup(const LibraryContext& library, const std::string& id, bool deletePages);

// Puts the entry (live, else in the recycle bin) into the group, or none;
// "Page not found: <id>" when neither file exists. Raises "pages-changed"
// "group-changed" unless the entry was already there. A move raises the
// entry's version, not its updatedAt.
void setPageGroup(const LibraryContext& library, const std::string& pageId,
                  const std::optional<std::string>& groupId);

} // namespace brimvale::library
