// SPDX-License-Identifier: MIT
#include "library/group_forest.h"

#include "library/group_store.h"
#include "library/library_lock.h"
#include "library/listing_index.h"
#include "library/page_files.h"
#include "support/errors.h"

#include <simdjson.h>

#include <algorithm>
#include <functional>
#include <map>
#include <optional>
#include <unordered_map>
#include <unordered_set>
#include <utility>

namespace brimvale::library {

using json::Json;

namespace {

// Whether the walk up from the group comes back to it; a walk that meets
// any other group twice is stuck in a loop above it and stops.
bool isInLoop(const std::unordered_map<std::string, const Group*>& byId, const Group& group) {
    // With a under b and b under a, the walk from a meets b, then a, and returns true. With c
    // under a, the walk from c meets a, b and a again, and returns false: c only hangs below the
    // loop and keeps its parent.
    std::unordered_set<std::string> visited;
    std::optional<std::string> current = group.parentId;
    while (current) {
        if (*current == group.id) return true;
        if (!visited.insert(*current).second) return false;
        const auto it = byId.find(*current);
        // The chain ends at a group that does not exist, so it cannot lead back.
        if (it == byId.end()) return false;
        current = it->second->parentId;
    }
    return false;
}

// Builds the subtree depth first. `placed` is shared by all roots, so an id used anywhere earlier
// is left out here. Pages and counts stay unset until attach() fills them.
GroupNode buildNode(const Group& group, int depth,
                    const std::map<std::string, std::vector<const Group*>>& childrenOf,
                    std::unordered_set<std::string>& placed) {
    GroupNode node;
    node.group = group;
    node.depth = depth;
    // Marked before the children are built, so the recursion ends even if a descendant carries the
    // same id.
    placed.insert(group.id);
    if (const auto it = childrenOf.find(group.id); it != childrenOf.end())
        for (const Group* child : it->second)
            if (!placed.count(child->id))
                node.children.push_back(buildNode(*child, depth + 1, childrenOf, placed));
    return node;
}

// Takes the node's bucket out of `buckets`: what is left belongs to no node.
void attach(GroupNode& node, std::map<std::string, std::vector<std::string_view>>& buckets) {
    // extract() moves the bucket out without copying its list, and gives an empty handle for a
    // group that has no pages.
    auto bucket = buckets.extract(node.group.id);
    node.pages = bucket ? std::move(bucket.mapped()) : std::vector<std::string_view>();
    node.directCount = static_cast<long long>(node.pages.size());
    node.totalCount = node.directCount;
    for (auto& child : node.children) {
        attach(child, buckets);
        // The child is complete by now, its own descendants included: 2 own pages and children
        // with totals of 3 and 1 make 6.
        node.totalCount += child.totalCount;
    }
}

} // namespace

Json GroupNode::toJson() const {
    Json out = Json::object();
    out["group"] = group.toJson();
    out["depth"] = depth;
    out["children"] = forestToJson(children);
    // The pages are pieces of finished JSON text, put in as they stand. They are views, so the
    // entries they point into must still exist when this runs.
    out["pages"] = json::rawFragmentArray(pages);
    out["directCount"] = directCount;
    out["totalCount"] = totalCount;
    return out;
}

// Parent links are cut on copies, for display only; the given groups stay as they are. The nodes
// hold copies too, so the pointers used in between need not outlive the call.
std::vector<GroupNode> buildForest(const std::vector<Group>& groups) {
    if (groups.empty()) return {};
    std::unordered_map<std::string, const Group*> byId;
    // emplace keeps the first group of a repeated id, so parent lookups go to that one.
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
        // A group with an unknown parent or in a loop becomes a root, as it would otherwise be
        // reachable from no root and vanish. The check follows the original links in byId, not the
        // cut copies, so all members of a loop become roots whichever comes first.
        if (shown.parentId && (!byId.count(*shown.parentId) || isInLoop(byId, group))) shown.parentId.reset();
        ordered.push_back(std::move(shown));
    }
    ordered.insert(ordered.end(), selfParented.begin(), selfParented.end());

    // These pointers go into `ordered`, which must not grow or be reordered from here on.
    std::vector<const Group*> roots;
    std::map<std::string, std::vector<const Group*>> childrenOf;
    for (const auto& group : ordered) {
        if (group.parentId)
            childrenOf[*group.parentId].push_back(&group);
        else
            roots.push_back(&group);
    }
    const auto byOrder = [](const Group* a, const Group* b) { return a->order < b->order; };
    // Stable, so groups of equal order keep their sequence from `ordered`, with self-parented ones
    // after the others of the same order.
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

namespace {

namespace od = simdjson::ondemand;

// The value's text as it stands in the summary; summaries are written
// compact, but a token may carry the white space after it.
simdjson::error_code rawTextOf(od::value value, std::string_view& out) {
    od::json_type type;
    if (const auto error = value.type().get(type)) return error;
    // Arrays and objects have to be walked to find where they end; raw_json_token() would give
    // only their opening bracket.
    if (type == od::json_type::array) {
        od::array array;
        if (const auto error = value.get_array().get(array)) return error;
        if (const auto error = array.raw_json().get(out)) return error;
    } else if (type == od::json_type::object) {
        od::object object;
        if (const auto error = value.get_object().get(object)) return error;
        if (const auto error = object.raw_json().get(out)) return error;
    } else {
        out = value.raw_json_token();
    }
    while (!out.empty() &&
           (out.back() == ' ' || out.back() == '\n' || out.back() == '\r' || out.back() == '\t'))
        out.remove_suffix(1);
    return simdjson::SUCCESS;
}

} // namespace

// Kept across calls, so reading a long list reuses the same buffers instead of allocating them for
// each summary.
struct TreeEntryReader::Parser {
    od::parser parser;
    std::string padded; // the summary, followed by the parser's padding
    std::vector<std::string_view> seen;
};

TreeEntryReader::TreeEntryReader() : m_parser(std::make_unique<Parser>()) {}
// Defined here because unique_ptr needs the complete Parser type to delete it.
TreeEntryReader::~TreeEntryReader() = default;

// Copies the raw text of the wanted fields, in the order they have in the summary:
// {"id":"a","x":1,"groupId":"g"} becomes {"id":"a","groupId":"g"}. Returns nothing when the text
// is not one readable JSON object. The entry owns its text, so it stays valid when the next call
// overwrites the buffer.
std::optional<TreeEntry> TreeEntryReader::read(std::string_view summaryText) {
    Parser& p = *m_parser;
    p.padded.assign(summaryText);
    // simdjson may read beyond the end of the text and requires this many extra bytes. iterate()
    // gets the text's own length apart from the buffer's, so the padding is not parsed.
    p.padded.append(simdjson::SIMDJSON_PADDING, '\0');
    od::document document;
    od::object object;
    if (p.parser.iterate(p.padded.data(), summaryText.size(), p.padded.size()).get(document) ||
        document.get_object().get(object))
        return std::nullopt;
    // A string field's value, or "" for any other value.
    const auto stringOf = [](std::string_view raw, od::value value, std::string& out) {
        std::string_view text;
        // The quote tells a string from the rest without touching the value again; rawTextOf() has
        // already consumed an array or object. A groupId of null thus leaves the field empty,
        // which means no group later on.
        if (raw.starts_with('"') && !value.get_string().get(text)) out.assign(text);
    };
    TreeEntry entry;
    entry.itemText.reserve(summaryText.size() / 2);
    entry.itemText.push_back('{');
    p.seen.clear();
    for (auto field : object) {
        std::string_view key;
        od::value value;
        if (field.unescaped_key().get(key) || field.value().get(value)) return std::nullopt;
        const auto kept = std::find(std::begin(kTreeEntryFields), std::end(kTreeEntryFields), key);
        // The first of duplicated keys, as a lookup in the parsed value finds it.
        if (kept == std::end(kTreeEntryFields) ||
            std::find(p.seen.begin(), p.seen.end(), key) != p.seen.end())
            continue;
        // The name from the table is remembered, not the parsed key, whose view depends on the
        // parser's buffers.
        const std::string_view known = *kept;
        p.seen.push_back(known);
        std::string_view raw;
        if (rawTextOf(value, raw)) return std::nullopt;
        if (entry.itemText.size() > 1) entry.itemText.push_back(',');
        entry.itemText.append("\"").append(known).append("\":").append(raw);
        if (known == "groupId")
            stringOf(raw, value, entry.groupId);
        else if (known == "updatedAt")
            stringOf(raw, value, entry.updatedAt);
    }
    entry.itemText.push_back('}');
    // Past the object there is nothing but white space.
    if (document.current_location().error() != simdjson::OUT_OF_BOUNDS) return std::nullopt;
    return entry;
}

// Gives each entry to the node of its group and returns those that found none. Nodes and result
// hold views into itemText, so `entries` must outlive both and must not change meanwhile.
std::vector<std::string_view> attachPagesToForest(std::vector<GroupNode>& forest,
                                                  const std::vector<TreeEntry>& entries) {
    std::map<std::string, std::vector<const TreeEntry*>> buckets;
    for (const auto& entry : entries)
        if (!entry.groupId.empty()) buckets[entry.groupId].push_back(&entry);
    std::map<std::string, std::vector<std::string_view>> texts;
    // updatedAt is compared as text, which matches the order in time as long as the timestamps
    // share one ISO form.
    for (auto& [id, bucket] : buckets) {
        // A list in its own order (newest first) stays as it is.
        std::stable_sort(bucket.begin(), bucket.end(),
                         [](const TreeEntry* a, const TreeEntry* b) { return a->updatedAt > b->updatedAt; });
        auto& out = texts[id];
        out.reserve(bucket.size());
        for (const TreeEntry* entry : bucket)
            out.push_back(entry->itemText);
    }
    for (auto& node : forest)
        attach(node, texts);
    // attach() has taken out the bucket of every node, so a bucket still in `texts` names a group
    // that is not in the forest. With only g1 present, entries of g1, g9 and no group return the
    // last two, in list order.
    std::vector<std::string_view> unplaced;
    for (const auto& entry : entries)
        if (entry.groupId.empty() || texts.count(entry.groupId)) unplaced.push_back(entry.itemText);
    return unplaced;
}

Json forestToJson(const std::vector<GroupNode>& forest) {
    Json out = Json::array();
    for (const auto& node : forest)
        out.push_back(node.toJson());
    return out;
}

// Made of the list's stored summary texts, cut to the tree's fields as the
// index hands them over: no summary is built as a value, and the list is not
// joined into one text to be read back.
Json groupTree(const LibraryContext& library, std::optional<size_t> firstScreen) {
    std::vector<GroupNode> forest;
    // Declared outside the locked block because the forest and `ungrouped` keep views into these
    // entries after the lock is released.
    std::vector<TreeEntry> entries;
    std::vector<std::string> recent;
    {
        // One lock spans both reads, so groups and entries belong to the same state of the
        // library. Sorting, cutting and building the answer need no lock.
        auto lock = lockLibrary(library.path);
        forest = buildForest(library);
        TreeEntryReader reader;
        bool readable = true;
        listingIndex(library.path).forEachLiveSummary([&](std::string_view summaryText) {
            // Copied as full summaries, since the tree entries below lack some of their fields.
            // The first ones handed over are taken, so `recent` relies on the index's order.
            if (recent.size() < kRecentSummaries) recent.emplace_back(summaryText);
            if (auto entry = reader.read(summaryText))
                entries.push_back(std::move(*entry));
            else
                readable = false;
        });
        // The callback only notes a failure and the walk goes on, so the error is raised here. A
        // single unreadable summary fails the whole call instead of silently missing from the
        // tree.
        if (!readable) throw Error("Error", "the entry list could not be read back");
    }
    // An entry whose group was deleted elsewhere would otherwise show nowhere.
    std::vector<std::string_view> ungrouped = attachPagesToForest(forest, entries);
    // Taken before the cut. With 5 entries and firstScreen 2 the answer lists 2, still counts 5
    // and sets partial. The nodes' counts were fixed by attach() and stay whole as well.
    const size_t ungroupedCount = ungrouped.size();
    bool partial = false;
    if (firstScreen) {
        const auto cut = [&partial](std::vector<std::string_view>& pages, size_t keep) {
            // A list that already fits, an empty one included, does not make the answer partial.
            if (pages.size() <= keep) return;
            pages.resize(keep);
            partial = true;
        };
        cut(ungrouped, *firstScreen);
        // A std::function, because the lambda has to call itself by name. It empties the groups
        // below a root at every depth; the root's own pages are cut separately.
        const std::function<void(GroupNode&)> cutDeeper = [&](GroupNode& node) {
            for (auto& child : node.children) {
                cut(child.pages, 0);
                cutDeeper(child);
            }
        };
        for (auto& root : forest) {
            cut(root.pages, *firstScreen);
            cutDeeper(root);
        }
    }

    Json out = Json::object();
    out["forest"] = forestToJson(forest);
    out["ungrouped"] = json::rawFragmentArray(ungrouped);
    out["ungroupedCount"] = ungroupedCount;
    out["partial"] = partial;
    out["recent"] = json::rawFragmentArray(std::vector<std::string_view>(recent.begin(), recent.end()));
    return out;
}

} // namespace brimvale::library
