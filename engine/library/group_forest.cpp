// SPDX-License-Identifier: MIT
#include "library/group_forest.h"

#include "library/group_store.h"
#include "library/page_files.h"

#include <algorithm>
#include <map>
#include <optional>
#include <unordered_map>
#include <unordered_set>

namespace brimvale::library {

using json::Json;

namespace {

// Whether the walk up from the group comes back to it; a walk that meets
// any other group twice is stuck in a loop above it and stops.
bool isInLoop(const std::unordered_map<std::string, const Group*>& byId, const Group& group) {
    std::unordered_set<std::string> visited;
    std::optional<std::string> current = group.parentId;
    while (current) {
        if (*current == group.id) return true;
        if (!visited.insert(*current).second) return false;
        const auto it = byId.find(*current);
        if (it == byId.end()) return false;
        current = it->second->parentId;
    }
    return false;
}

GroupNode buildNode(const Group& group, int depth,
                    const std::map<std::string, std::vector<const Group*>>& childrenOf,
                    std::unordered_set<std::string>& placed) {
    GroupNode node;
    node.group = group;
    node.depth = depth;
    placed.insert(group.id);
    if (const auto it = childrenOf.find(group.id); it != childrenOf.end())
        for (const Group* child : it->second)
            if (!placed.count(child->id))
                node.children.push_back(buildNode(*child, depth + 1, childrenOf, placed));
    return node;
}

void attach(GroupNode& node, const std::map<std::string, Json>& buckets) {
    const auto it = buckets.find(node.group.id);
    node.pages = it != buckets.end() ? it->second : Json::array();
    node.directCount = static_cast<long long>(node.pages.size());
    node.totalCount = node.directCount;
    for (auto& child : node.children) {
        attach(child, buckets);
        node.totalCount += child.totalCount;
    }
}

} // namespace

Json GroupNode::toJson() const {
    Json out = Json::object();
    out["group"] = group.toJson();
    out["depth"] = depth;
    out["children"] = forestToJson(children);
    out["pages"] = pages;
    out["directCount"] = directCount;
    out["totalCount"] = totalCount;
    return out;
}

std::vector<GroupNode> buildForest(const std::vector<Group>& groups) {
    if (groups.empty()) return {};
    std::unordered_map<std::string, const Group*> byId;
    for (const auto& group : groups)
        byId.emplace(group.id, &group);

    // Display order: groups that are their own parent go to the end.
    std::vector<Group> ordered;
    std::vector<Group> selfParented;
    for (const auto& group : groups) {
        Group shown = group;
        if (shown.parentId && *shown.parentId == shown.id) {
            shown.parentId.reset();
            selfParented.push_back(std::move(shown));
            continue;
        }
        if (shown.parentId && (!byId.count(*shown.parentId) || isInLoop(byId, group))) shown.parentId.reset();
        ordered.push_back(std::move(shown));
    }
    ordered.insert(ordered.end(), selfParented.begin(), selfParented.end());

    std::vector<const Group*> roots;
    std::map<std::string, std::vector<const Group*>> childrenOf;
    for (const auto& group : ordered) {
        if (group.parentId)
            childrenOf[*group.parentId].push_back(&group);
        else
            roots.push_back(&group);
    }
    const auto byOrder = [](const Group* a, const Group* b) { return a->order < b->order; };
    std::stable_sort(roots.begin(), roots.end(), byOrder);
    for (auto& [parent, children] : childrenOf)
        std::stable_sort(children.begin(), children.end(), byOrder);

    std::vector<GroupNode> forest;
    std::unordered_set<std::string> placed; // a duplicated id is shown once
    for (const Group* root : roots)
        if (!placed.count(root->id)) forest.push_back(buildNode(*root, 0, childrenOf, placed));
    return forest;
}

std::vector<GroupNode> buildForest(const LibraryContext& library) {
    return buildForest(groupsFromJson(listGroups(library)));
}

void attachPagesToForest(std::vector<GroupNode>& forest, const Json& summaries) {
    std::map<std::string, Json> buckets;
    if (summaries.is_array())
        for (const auto& summary : summaries) {
            const std::string groupId = jsonString(summary, "groupId");
            if (groupId.empty()) continue;
            auto& bucket = buckets[groupId];
            if (bucket.is_null()) bucket = Json::array();
            bucket.push_back(summary);
        }
    for (auto& [id, bucket] : buckets)
        std::stable_sort(bucket.begin(), bucket.end(), [](const Json& a, const Json& b) {
            return jsonString(a, "updatedAt") > jsonString(b, "updatedAt");
        });
    for (auto& node : forest)
        attach(node, buckets);
}

Json forestToJson(const std::vector<GroupNode>& forest) {
    Json out = Json::array();
    for (const auto& node : forest)
        out.push_back(node.toJson());
    return out;
}

} // namespace brimvale::library
