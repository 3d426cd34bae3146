// SPDX-License-Identifier: MIT
#include "library/group_store.h"

#include "library/file_layer.h"
#include "library/library_files.h"
#include "library/library_lock.h"
#include "library/manifest.h"
#include "library/page_files.h"
#include "library/storage_paths.h"
#include "support/errors.h"
#include "support/ids.h"
#include "support/log.h"
#include "support/timestamp.h"

#include <algorithm>
#include <unordered_set>

namespace brimvale::library {

using json::Json;

namespace {

// Loops in a stored tree are possible (sync, hand edits); every walk up the
// tree stops after this many steps.
constexpr int kMaxWalk = 11;

// Reads and changes the stored group tree and the group each entry points to. The tree is handled
// in two forms: a typed list for the checks on loops and depth, and the raw JSON array for edits,
// so fields and items the typed form does not carry survive a rewrite. A change takes the library
// lock, reads the array, checks, edits and writes it back, and where the number of groups changes
// the manifest follows last. The check functions take the list as an argument and touch no file,
// so callers run them under their own lock.
const Group* findGroup(const std::vector<Group>& groups, const std::string& id) {
    for (const auto& group : groups)
        if (group.id == id) return &group;
    return nullptr;
}

// The pointer leads into the array itself, so editing through it changes what is written next.
// Adding or removing items can leave it dangling.
Json* findGroupJson(Json& groups, const std::string& id) {
    for (auto& group : groups)
        if (group.is_object() && jsonString(group, "id") == id) return &group;
    return nullptr;
}

// Checks the form of the id only, not whether such a group exists. The log line leaves the id out;
// the error carries it.
void checkGroupId(const std::string& id) {
    if (!isPlainFileName(id)) {
        log::line("[library]", "refused a group id that is not a plain file name");
        throw InvalidArgument("Invalid group id: " + id);
    }
}

// A missing, null or non-string parentId all count as no parent, so the result can be compared
// directly with an optional parent id.
std::optional<std::string> parentOf(const Json& group) {
    const Json* parent = jsonField(group, "parentId");
    if (parent && parent->is_string()) return parent->get<std::string>();
    return std::nullopt;
}

} // namespace

std::string groupDepthMessage() {
    return "分组嵌套不能超过 " + std::to_string(MAX_GROUP_DEPTH) + " 层";
}

// Items that do not parse as a group are skipped, so positions in the result need not match
// positions in the JSON array.
std::vector<Group> groupsFromJson(const Json& groups) {
    std::vector<Group> out;
    if (!groups.is_array()) return out;
    for (const auto& item : groups)
        if (auto group = Group::fromJson(item)) out.push_back(std::move(*group));
    return out;
}

int groupDepth(const std::vector<Group>& groups, const std::optional<std::string>& id) {
    if (!id) return -1;
    const Group* current = findGroup(groups, *id);
    if (!current) return -1;
    int depth = 0;
    // With A a root, B in A and C in B, C takes two steps and gets 2. A parent id that names no
    // group still counts as one step before the walk ends.
    while (current && current->parentId && depth < kMaxWalk) {
        ++depth;
        current = findGroup(groups, *current->parentId);
    }
    return depth;
}

// Walks up from the new parent. With B in A and C in B, moving A into C visits C, B, then A
// itself, and returns true.
bool wouldCreateCycle(const std::vector<Group>& groups, const std::string& id,
                      const std::optional<std::string>& newParent) {
    if (!newParent) return false;
    if (*newParent == id) return true;
    std::unordered_set<std::string> visited;
    std::optional<std::string> current = newParent;
    while (current) {
        // The insert fails on an id seen before, which ends the walk in a stored loop that does
        // not contain the moved group.
        if (*current == id || !visited.insert(*current).second) return true;
        const Group* group = findGroup(groups, *current);
        current = group ? group->parentId : std::nullopt;
    }
    return false;
}

int subtreeHeight(const std::vector<Group>& groups, const std::string& id) {
    // Breadth-first by level; a loop below the group is cut by the cap.
    std::vector<std::string> level{id};
    int height = 0;
    while (height < kMaxWalk) {
        std::vector<std::string> next;
        // Every level scans the whole list for groups whose parent is in the level before. Leaving
        // out the starting group keeps a loop through it from counting it as its own descendant.
        for (const auto& group : groups)
            if (group.parentId && group.id != id &&
                std::find(level.begin(), level.end(), *group.parentId) != level.end())
                next.push_back(group.id);
        if (next.empty()) break;
        ++height;
        level = std::move(next);
    }
    return height;
}

Json listGroups(const LibraryContext& library) {
    auto lock = lockLibrary(library.path);
    return readGroups(library);
}

// Returns a copy taken from a list read under the lock; the lock is already released, so the
// stored group may change afterwards.
std::optional<Json> getGroupById(const LibraryContext& library, const std::string& id) {
    Json groups = listGroups(library);
    if (Json* group = findGroupJson(groups, id)) return *group;
    return std::nullopt;
}

Json createGroup(const LibraryContext& library, const std::string& name,
                 const std::optional<std::string>& parentId) {
    // Refused before the lock is taken, so a malformed id costs no wait and no read.
    if (parentId) checkGroupId(*parentId);
    auto lock = lockLibrary(library.path);
    Json groups = readGroups(library);
    const auto view = groupsFromJson(groups);
    const std::string id = newId();
    if (parentId) {
        // The new id is in no stored group, so in practice this catches a parent whose own chain
        // already loops.
        if (wouldCreateCycle(view, id, parentId))
            throw Error("Error", "Cannot create group: would create cycle");
        // Depth counts from 0: a parent at depth 3 puts the new group at 4, the fifth level, which
        // fits; a parent at 4 is refused.
        if (groupDepth(view, parentId) + 1 >= MAX_GROUP_DEPTH) throw Error("Error", groupDepthMessage());
    }
    // The number of siblings becomes the order: with two groups under the same parent the new one
    // gets 2. Without a parent the roots are counted.
    long long siblings = 0;
    for (const auto& group : groups)
        if (group.is_object() && parentOf(group) == parentId) ++siblings;
    const std::string now = timestamp::now();
    Json group = Json::object();
    group["id"] = id;
    group["name"] = name;
    group["parentId"] = parentId ? Json(*parentId) : Json(nullptr);
    group["order"] = siblings;
    group["createdAt"] = now;
    group["updatedAt"] = now;
    groups.push_back(group);
    // Written before the count is raised, so a failed write leaves the manifest's groupCount as it
    // was.
    writeGroups(library, groups);
    bumpManifest(library, {.groupCountDelta = 1});
    return group;
}

Json renameGroup(const LibraryContext& library, const std::string& id, const std::string& name) {
    auto lock = lockLibrary(library.path);
    Json groups = readGroups(library);
    Json* group = findGroupJson(groups, id);
    if (!group) throw Error("Error", "Group not found: " + id);
    (*group)["name"] = name;
    (*group)["updatedAt"] = timestamp::now();
    writeGroups(library, groups);
    return *group;
}

// The outer optional says whether a parent was given at all, the inner one whether it is a group
// or none.
Json moveGroup(const LibraryContext& library, const std::string& id,
               const std::optional<std::optional<std::string>>& parentId, double order) {
    if (parentId && *parentId) checkGroupId(**parentId);
    auto lock = lockLibrary(library.path);
    Json groups = readGroups(library);
    const auto view = groupsFromJson(groups);
    // Making a root or keeping the parent needs no check, since neither can close a loop or push
    // the sub-tree deeper.
    if (parentId && *parentId) {
        if (wouldCreateCycle(view, id, *parentId))
            throw Error("Error", "Cannot move group: would create cycle");
        // The descendants move along: the deepest of them must still fit.
        if (groupDepth(view, *parentId) + 1 + subtreeHeight(view, id) >= MAX_GROUP_DEPTH)
            throw Error("Error", groupDepthMessage());
    }
    // Looked up only after the checks, so a move that fails both ways reports the loop or depth
    // error first.
    Json* group = findGroupJson(groups, id);
    if (!group) throw Error("Error", "Group not found: " + id);
    if (parentId) (*group)["parentId"] = *parentId ? Json(**parentId) : Json(nullptr);
    // A whole number is stored as an integer, so 2.0 is written as 2, while 1.5 stays a fraction
    // for placing a group between two others.
    if (order == static_cast<double>(static_cast<long long>(order)))
        (*group)["order"] = static_cast<long long>(order);
    else
        (*group)["order"] = order;
    (*group)["updatedAt"] = timestamp::now();
    writeGroups(library, groups);
    return *group;
}

void deleteGroup(const LibraryContext& library, const std::string& id, bool deletePages) {
    auto lock = lockLibrary(library.path);
    Json groups = readGroups(library);
    if (!findGroupJson(groups, id)) return;
    // The manifest must exist before entries move, or a rebuild would count
    // the move and the delta would apply on top of it.
    loadManifest(library);
    // One time serves the tombstone, the binned entries and the manifest, so they all agree.
    const std::string deletedAt = timestamp::now();
    recordTombstones(library, {{id, "group", deletedAt}});

    // Only direct children lose their parent; deeper groups keep theirs and move up with them.
    // Items that are not objects are kept as they are.
    Json kept = Json::array();
    for (auto& group : groups) {
        if (group.is_object() && jsonString(group, "id") == id) continue;
        if (group.is_object() && parentOf(group) == id) group["parentId"] = nullptr;
        kept.push_back(std::move(group));
    }
    writeGroups(library, kept);

    long long moved = 0;
    // Live entries go first. Those moved to the bin show up again in the second pass, but have no
    // group by then and are skipped.
    for (const char* folder : {StoragePaths::pages, StoragePaths::trash}) {
        const std::string dir = library.path + "/" + folder;
        const bool live = folder == StoragePaths::pages;
        for (const auto& name : fsListFiles(dir)) {
            // The length test also skips a file named just ".json", which would leave an empty id.
            if (name.size() <= 5 || name.compare(name.size() - 5, 5, ".json") != 0) continue;
            const std::string path = dir + "/" + name;
            auto record = readPageFile(path);
            if (!record || jsonString(*record, "groupId") != id) continue;
            (*record)["groupId"] = nullptr;
            (*record)["version"] = nextVersion(*record);
            // Entries already in the bin only lose their group, with or without deletePages.
            if (deletePages && live) {
                const std::string trashPath =
                    pageFilePath(library, StoragePaths::trash, name.substr(0, name.size() - 5));
                // Must be asked before the write below creates the file; replacing a copy already
                // in the bin adds nothing to the count.
                const bool trashExisted = fsExists(trashPath);
                (*record)["deletedAt"] = deletedAt;
                // The bin's copy is written before the live file is removed, so a failure in
                // between leaves two copies rather than none.
                fsWriteText(trashPath, json::toText(*record));
                fsRemove(path);
                if (!trashExisted) ++moved;
                continue;
            }
            fsWriteText(path, json::toText(*record));
        }
    }

    // With entries moved, all counts change in a single write. For 3 moved, pageCount 10 becomes 7
    // and trashCount 1 becomes 4; none goes below 0.
    if (moved > 0) {
        Json manifest = loadManifest(library);
        auto count = [&](const char* key) {
            const Json* value = jsonField(manifest, key);
            return value && value->is_number() ? value->get<long long>() : 0LL;
        };
        manifest["updatedAt"] = deletedAt;
        manifest["groupCount"] = std::max(0LL, count("groupCount") - 1);
        manifest["pageCount"] = std::max(0LL, count("pageCount") - moved);
        manifest["trashCount"] = std::max(0LL, count("trashCount") + moved);
        // Set only when empty, because an entry already in the bin is older than those moved now.
        if (jsonString(manifest, "trashOldestAt").empty()) manifest["trashOldestAt"] = deletedAt;
        writeManifest(library, manifest);
    } else {
        bumpManifest(library, {.groupCountDelta = -1});
    }
}

void setPageGroup(const LibraryContext& library, const std::string& pageId,
                  const std::optional<std::string>& groupId) {
    // A well-formed id of a group that does not exist is accepted and stored as given.
    if (groupId) checkGroupId(*groupId);
    {
        auto lock = lockLibrary(library.path);
        std::optional<std::string> path;
        std::optional<Json> record;
        // The live folder is tried first, so when both hold a file for the id the live one is
        // changed.
        for (const char* folder : {StoragePaths::pages, StoragePaths::trash}) {
            const std::string candidate = pageFilePath(library, folder, pageId);
            if ((record = readPageFile(candidate))) {
                path = candidate;
                break;
            }
        }
        if (!record) throw Error("Error", "Page not found: " + pageId);
        const Json* current = jsonField(*record, "groupId");
        const std::optional<std::string> stored =
            current && current->is_string() ? std::optional(current->get<std::string>()) : std::nullopt;
        // Leaves the whole function, so an unchanged group means no write, no new version and no
        // event.
        if (stored == groupId) return;
        (*record)["groupId"] = groupId ? Json(*groupId) : Json(nullptr);
        (*record)["version"] = nextVersion(*record);
        fsWriteText(*path, json::toText(*record));
    }
    // The block above has ended, so the lock is released before the change is announced.
    emitPagesChanged(library, "group-changed", pageId);
}

} // namespace brimvale::library
