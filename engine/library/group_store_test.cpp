// SPDX-License-Identifier: MIT
#include "library/group_store.h"

#include "library/entry_store.h"
#include "library/file_layer.h"
#include "library/group_forest.h"
#include "library/library_files.h"
#include "library/manifest.h"
#include "support/errors.h"
#include "support/event_bus.h"
#include "testing/temp_dir.h"

#include <gtest/gtest.h>

namespace brimvale::library {
namespace {

using json::Json;

// Checks the group functions at two levels. The first tests call the tree functions directly on
// lists of Group values built in memory, so they need no library and can hold loops and lost
// parents. The later ones run the group store against a library in a temporary folder, then look
// at the returned records, the files on disk, the manifest, the tombstones and the recorded
// events. Both reach the same limit of five levels, counted as depths 0 to 4.
Group g(const std::string& id, std::optional<std::string> parent, double order = 0) {
    Group group;
    group.id = id;
    group.name = id;
    group.parentId = std::move(parent);
    group.order = order;
    return group;
}

// a > b > c > d > e is a full five-level chain; x and y name each other;
// s is its own parent; o's parent is gone.
const std::vector<Group> kTree = {g("a", {}),  g("b", "a"), g("c", "b"), g("d", "c"),    g("e", "d"),
                                  g("x", "y"), g("y", "x"), g("s", "s"), g("o", "gone"), g("z", "x")};

// The walk upwards must end even on a list that already holds a loop, because stored groups can
// name bad parents.
TEST(GroupTree, MeasuresDepthAndFindsCycles) {
    struct Case {
        const char* id;
        std::optional<std::string> parent;
        bool cycle;
    };
    // Giving a the parent e is a cycle because the walk e, d, c, b reaches a. Giving e the parent
    // a only shortens the chain. A new group under x or s also counts as a cycle, since that chain
    // never reaches a top, while a missing parent simply ends the walk.
    const Case cycles[] = {
        {"b", std::nullopt, false}, {"b", "b", true},   {"a", "e", true},    {"e", "a", false},
        {"new", "x", true},         {"new", "s", true}, {"new", "o", false}, {"new", "missing", false},
        {"c", "d", true},           {"o", "a", false},
    };
    for (const auto& row : cycles)
        EXPECT_EQ(wouldCreateCycle(kTree, row.id, row.parent), row.cycle)
            << row.id << " under " << row.parent.value_or("null");

    // No group and an unknown id both give -1, so a child's depth is its parent's depth plus 1
    // without a special case for the top level. The lost parent of o still counts as one step,
    // giving 1. In a loop the walk gives up at 11, far above the deepest allowed depth of 4.
    const std::pair<std::optional<std::string>, int> depths[] = {
        {std::nullopt, -1}, {"missing", -1}, {"a", 0}, {"d", 3}, {"e", 4}, {"o", 1}, {"s", 11}, {"x", 11}};
    for (const auto& [id, depth] : depths)
        EXPECT_EQ(groupDepth(kTree, id), depth) << id.value_or("null");

    // Height counts the steps down to the deepest descendant: b, c, d and e make 4, and a group
    // without children has 0.
    EXPECT_EQ(subtreeHeight(kTree, "a"), 4);
    EXPECT_EQ(subtreeHeight(kTree, "e"), 0);
    EXPECT_EQ(subtreeHeight(kTree, "x"), 1); // y and z; the loop back to x is not followed
}

// Reduces a forest to nested arrays of one-key objects, id to children, so one comparison covers
// both nesting and sibling order.
Json shape(const std::vector<GroupNode>& forest) {
    Json out = Json::array();
    for (const auto& node : forest)
        out.push_back(Json{{node.group.id, shape(node.children)}});
    return out;
}

TEST(GroupTree, RepairsBadParentsForDisplayOnly) {
    const Json forest = shape(buildForest(kTree));
    // Roots: a, o (missing parent), x and y (a loop), then s (own parent) last;
    // z hangs under x because its own walk stops at the loop above it.
    EXPECT_EQ(forest, Json::parse(R"([{"a":[{"b":[{"c":[{"d":[{"e":[]}]}]}]}]},{"x":[{"z":[]}]},{"y":[]},
        {"o":[]},{"s":[]}])"));
    // An empty list gives no roots rather than a failure.
    EXPECT_TRUE(buildForest(std::vector<Group>{}).empty());

    // Siblings by order, ties in list order.
    const auto ordered =
        buildForest({g("r", {}, 1), g("p", {}, 0), g("q", {}, 1), g("k2", "p", 2), g("k1", "p", 1)});
    // p has order 0 and comes first; r and q share order 1 and stay as listed. Under p, k1 with
    // order 1 moves ahead of k2 with order 2, although k2 was listed first.
    EXPECT_EQ(shape(ordered), Json::parse(R"([{"p":[{"k1":[]},{"k2":[]}]},{"r":[]},{"q":[]}])"));
    EXPECT_EQ(ordered[0].children[1].depth, 1);
}

// The tree entries of a list's items, read one by one as the index hands
// them over.
std::vector<TreeEntry> entriesOf(const Json& list) {
    // One reader serves the whole list, so an entry must stay usable after the reader has gone on
    // to the next item.
    TreeEntryReader reader;
    std::vector<TreeEntry> entries;
    for (const auto& item : list)
        entries.push_back(reader.read(json::toCompactText(item)).value());
    return entries;
}

// Entry 3 sits in top itself, and entries 1 and 2 in its sub-group. Entry 4 names an unknown group
// and entry 5 none, so neither may show up in a count.
TEST(GroupTree, CountsEntriesDirectlyAndBelow) {
    auto forest = buildForest({g("top", {}), g("sub", "top"), g("other", {})});
    const Json list =
        Json::array({Json{{"id", "1"}, {"groupId", "sub"}, {"updatedAt", "2025-01-01T00:00:00.000Z"}},
                     Json{{"id", "2"}, {"groupId", "sub"}, {"updatedAt", "2025-02-01T00:00:00.000Z"}},
                     Json{{"id", "3"}, {"groupId", "top"}, {"updatedAt", "2025-01-01T00:00:00.000Z"}},
                     Json{{"id", "4"}, {"groupId", "gone"}, {"updatedAt", "2025-01-01T00:00:00.000Z"}},
                     Json{{"id", "5"}, {"groupId", nullptr}, {"updatedAt", "2025-01-01T00:00:00.000Z"}}});
    const auto entries = entriesOf(list); // the nodes point into their texts
    attachPagesToForest(forest, entries);
    // Written out and parsed again so that the item texts placed in the tree can be looked into as
    // JSON values.
    const Json top = *json::parse(json::toCompactText(forest[0].toJson()));
    EXPECT_EQ(top["directCount"], 1);
    // The total adds the sub-group's entries to the group's own: 1 + 2 = 3.
    EXPECT_EQ(top["totalCount"], 3);
    EXPECT_EQ(top["children"][0]["pages"][0]["id"], "2"); // newest first
    EXPECT_EQ(top["children"][0]["directCount"], 2);
    EXPECT_EQ(forest[1].totalCount, 0);
}

TEST(GroupTree, CutsEachItemToTheTreeFields) {
    // Each item keeps the tree's fields as they stand, in its own order, and
    // drops the rest; only string fields place it, the first of a duplicated
    // key wins, escapes are decoded, nesting is no field.
    const std::vector<std::pair<std::string, std::string>> cases = {
        {R"({"id":"a","preview":"long text","x":{"groupId":"no"},"tags":["t",{"y":[1]}],)"
         R"("groupId":"g\"1\u00e9","updatedAt":"2025","version":3,"title":null})",
         R"({"id":"a","tags":["t",{"y":[1]}],"groupId":"g\"1\u00e9","updatedAt":"2025","title":null})"},
        {R"({"groupId":7,"updatedAt":null})", R"({"groupId":7,"updatedAt":null})"},
        {R"({"groupId":"first","groupId":"second"})", R"({"groupId":"first"})"},
        {"{}", "{}"},
        {R"( { "slug" : "s" , "pageTypes" : [ "note" ] } )", R"({"slug":"s","pageTypes":[ "note" ]})"},
    };
    // The reader is shared by all cases, so nothing kept from one item may leak into the next.
    TreeEntryReader reader;
    for (const auto& [item, cut] : cases) {
        const auto entry = reader.read(item);
        ASSERT_TRUE(entry) << item;
        EXPECT_EQ(entry->itemText, cut);
        // Dropping fields must not leave a stray comma or bracket behind; the result has to be
        // JSON by itself.
        EXPECT_TRUE(json::parse(entry->itemText)) << entry->itemText;
    }
    const auto first = reader.read(cases[0].first);
    // The cut text keeps the escapes as written, but the field used to place the entry holds the
    // decoded characters.
    EXPECT_EQ(first->groupId, "g\"1\u00e9");
    EXPECT_EQ(first->updatedAt, "2025");
    const auto second = reader.read(cases[1].first);
    // A groupId of 7 and an updatedAt of null stay in the cut text, yet give empty fields because
    // they are not strings.
    EXPECT_EQ(second->groupId, "");
    EXPECT_EQ(second->updatedAt, "");
    EXPECT_EQ(reader.read(cases[2].first)->groupId, "first");
    // Covers empty text, values that are not objects, an unclosed object, a key without a value,
    // and anything that follows the closing brace.
    for (const char* bad : {"", "[]", "1", "{", R"({"a":})", "{} x", "{}{}"})
        EXPECT_FALSE(reader.read(bad)) << bad;
}

// Gives each test its own library folder and event bus, and records the detail of every
// "pages-changed" event in changes. Helpers make entries and read them back from disk.
class GroupStoreTest : public ::testing::Test {
  protected:
    void SetUp() override {
        // The callback captures this, so TearDown has to end the subscription before the fixture
        // goes away.
        m_unsubscribe = events.subscribe(
            "pages-changed", [this](const std::string&, const Json& detail) { changes.push_back(detail); });
    }
    void TearDown() override { m_unsubscribe(); }

    Json page(const std::string& id, const std::optional<std::string>& groupId) {
        Json input = Json{{"id", id}, {"html", "<p>x</p>"}, {"title", id}};
        // The key is left out, not set to null, when no group is given.
        if (groupId) input["groupId"] = *groupId;
        return createPage(library, input);
    }
    // Reads the record's file directly, so a check sees what was written and not what a store call
    // returned. A missing file gives null.
    Json stored(const std::string& folder, const std::string& id) {
        const auto text = fsReadText(library.path + "/" + folder + "/" + id + ".json");
        return text ? json::parse(*text).value() : Json(nullptr);
    }
    Json manifest() { return loadManifest(library); }
    // Creates groups nested one inside the other and returns the id of the innermost, so chain(4)
    // ends at depth 3. At least one level is needed, as otherwise there is no id to return.
    std::string chain(int levels) {
        std::optional<std::string> parent;
        for (int i = 0; i < levels; ++i)
            parent = createGroup(library, "level" + std::to_string(i), parent)["id"].get<std::string>();
        return *parent;
    }

    testing::TempDir dir;
    EventBus events;
    // Uses the folder's path and the bus's address, so both have to be declared above it.
    LibraryContext library{dir.path() + "/library", "", &events};
    std::vector<Json> changes;

  private:
    EventBus::Unsubscribe m_unsubscribe;
};

TEST_F(GroupStoreTest, CreatesRenamesAndCountsGroups) {
    const Json root = createGroup(library, "工作", std::nullopt);
    const Json second = createGroup(library, "Second", std::nullopt);
    const Json child = createGroup(library, "Child", root["id"].get<std::string>());
    EXPECT_EQ(root["order"], 0);
    EXPECT_EQ(second["order"], 1);
    // Order is counted among siblings: the child starts again at 0 under its own parent.
    EXPECT_EQ(child["order"], 0);
    EXPECT_EQ(child["parentId"], root["id"]);
    EXPECT_EQ(manifest()["groupCount"], 3);

    const std::string file = fsReadText(library.path + "/groups.json").value();
    // These 48 bytes fix the indentation and the order of the top-level keys, and stop just before
    // the first group's own keys.
    EXPECT_EQ(file.substr(0, 48), "{\n  \"schemaVersion\": 1,\n  \"groups\": [\n    {\n    ");
    EXPECT_EQ(listGroups(library).size(), 3u);
    // Compares the written text, so the stored record must match the returned one in form as well
    // as in value.
    EXPECT_EQ(listGroups(library)[0].dump(), root.dump());

    EXPECT_EQ(renameGroup(library, child["id"], "Renamed")["name"], "Renamed");
    EXPECT_EQ(getGroupById(library, child["id"]).value()["name"], "Renamed");
    EXPECT_FALSE(getGroupById(library, "nope"));
    try {
        renameGroup(library, "nope", "x");
        FAIL();
    } catch (const Error& error) {
        EXPECT_STREQ(error.what(), "Group not found: nope");
    }
    EXPECT_EQ(manifest()["groupCount"], 3); // renames leave the manifest alone
}

// chain(4) fills depths 0 to 3 and "deepest" takes depth 4, the last one allowed.
TEST_F(GroupStoreTest, RefusesTooDeepAndCyclicPlacesBeforeWriting) {
    const std::string depth3 = chain(4);
    const std::string depth4 = createGroup(library, "deepest", depth3)["id"];
    const std::string before = fsReadText(library.path + "/groups.json").value();
    // Turns a call into its error message; a call that succeeds gives "no error", which then fails
    // the comparison visibly.
    auto message = [](auto&& action) {
        try {
            action();
        } catch (const Error& error) {
            return std::string(error.what());
        }
        return std::string("no error");
    };
    EXPECT_EQ(message([&] { createGroup(library, "x", depth4); }), "分组嵌套不能超过 5 层");
    const std::string top = listGroups(library)[0]["id"];
    // This move would also be too deep, so the message shows that the cycle is the reason reported
    // first.
    EXPECT_EQ(message([&] { moveGroup(library, top, std::optional<std::string>(depth4), 0); }),
              "Cannot move group: would create cycle");
    // A two-level sub-tree under a depth-3 parent would put its leaf at depth 5.
    const std::string other = createGroup(library, "other", std::nullopt)["id"];
    createGroup(library, "other child", other);
    const std::string afterCreates = fsReadText(library.path + "/groups.json").value();
    EXPECT_EQ(message([&] { moveGroup(library, other, std::optional<std::string>(depth3), 0); }),
              "分组嵌套不能超过 5 层");
    EXPECT_EQ(message([&] { moveGroup(library, "nope", std::optional<std::string>(), 0); }),
              "Group not found: nope");
    // The two refused moves since afterCreates was read have left the file as it was, byte for
    // byte.
    EXPECT_EQ(fsReadText(library.path + "/groups.json").value(), afterCreates);
    EXPECT_NE(before, afterCreates);

    const std::string depth1 = listGroups(library)[1]["id"];
    // Fits: other lands at depth 2 and its child at depth 3. The given order is stored as it is,
    // although there are no siblings to count.
    const Json moved = moveGroup(library, other, std::optional<std::string>(depth1), 3);
    EXPECT_EQ(moved["parentId"], depth1);
    EXPECT_EQ(moved["order"], 3);
    EXPECT_EQ(moveGroup(library, other, std::nullopt, 0)["parentId"], depth1); // absent keeps the parent
    // An optional that is present but holds no id means the top level, unlike std::nullopt in the
    // line above.
    EXPECT_EQ(moveGroup(library, other, std::optional<std::string>(), 0)["parentId"], nullptr);
    // A parent id shaped like a path is refused as a bad argument, not looked up and reported as
    // not found.
    EXPECT_THROW(createGroup(library, "x", std::string("../etc")), InvalidArgument);
}

TEST_F(GroupStoreTest, DeletesKeepingEntriesAndPromotesSubGroups) {
    const std::string parent = createGroup(library, "parent", std::nullopt)["id"];
    const std::string sub1 = createGroup(library, "sub1", parent)["id"];
    const std::string sub2 = createGroup(library, "sub2", parent)["id"];
    const std::string grandchild = createGroup(library, "grandchild", sub1)["id"];
    for (const char* id : {"p1", "p2", "p3"})
        page(id, parent);
    page("in-sub", sub1);
    const Json before = stored("pages", "p1");
    // Drops the events from creating the entries, so that only those of the delete would be seen.
    changes.clear();

    deleteGroup(library, parent, false);

    const Json groups = listGroups(library);
    ASSERT_EQ(groups.size(), 3u);
    // Only the direct sub-groups move up to the top level; grandchild stays under sub1.
    EXPECT_EQ(groups[0]["parentId"], nullptr);
    EXPECT_EQ(groups[1]["parentId"], nullptr);
    EXPECT_EQ(groups[2]["parentId"], sub1);
    for (const char* id : {"p1", "p2", "p3"})
        EXPECT_EQ(stored("pages", id)["groupId"], nullptr) << id;
    EXPECT_EQ(stored("pages", "in-sub")["groupId"], sub1);
    // A new version, so the change travels in a sync; not an edit, so the
    // shown "last edited" time stays.
    EXPECT_EQ(stored("pages", "p1")["version"], before["version"].get<int>() + 1);
    EXPECT_EQ(stored("pages", "p1")["updatedAt"], before["updatedAt"]);
    // Entries of a sub-group keep their group, so their records are not rewritten.
    EXPECT_EQ(stored("pages", "in-sub")["version"], 1);
    EXPECT_EQ(manifest()["groupCount"], 3);
    EXPECT_EQ(manifest()["pageCount"], 4);
    const auto tombstones = readTombstones(library);
    // Only the group leaves a tombstone, since its entries live on.
    ASSERT_EQ(tombstones.size(), 1u);
    EXPECT_EQ(tombstones[0].id, parent);
    EXPECT_EQ(tombstones[0].kind, "group");
    EXPECT_TRUE(changes.empty());
    (void)sub2;
    (void)grandchild;

    deleteGroup(library, "unknown", false); // nothing at all
    EXPECT_EQ(readTombstones(library).size(), 1u);
}

TEST_F(GroupStoreTest, DeletesWithEntriesIntoTheRecycleBin) {
    const std::string group = createGroup(library, "g", std::nullopt)["id"];
    for (const char* id : {"p1", "p2", "p3", "old"})
        page(id, group);
    page("elsewhere", std::nullopt);
    softDeletePage(library, Json{{"id", "old"}});
    const Json oldRecord = stored("trash", "old");
    // p1, p2, p3 and elsewhere are live and old is in the recycle bin, hence 4 and 1.
    const Json before = manifest();
    ASSERT_EQ(before["pageCount"], 4);
    ASSERT_EQ(before["trashCount"], 1);

    deleteGroup(library, group, true);

    const Json after = manifest();
    EXPECT_EQ(after["pageCount"], 1);
    EXPECT_EQ(after["trashCount"], 4);
    EXPECT_EQ(after["groupCount"], 0);
    // The record that was already in the bin stays the oldest one.
    EXPECT_EQ(after["trashOldestAt"], before["trashOldestAt"]);
    for (const char* id : {"p1", "p2", "p3"}) {
        EXPECT_FALSE(fsExists(library.path + "/pages/" + std::string(id) + ".json"));
        const Json trashed = stored("trash", id);
        EXPECT_EQ(trashed["groupId"], nullptr);
        // The entries and the manifest carry one shared time for the whole delete.
        EXPECT_EQ(trashed["deletedAt"], after["updatedAt"]);
        // Losing the group and going to the recycle bin together make one new version, not two.
        EXPECT_EQ(trashed["version"], 2);
    }
    // Already in the recycle bin: it only loses its group, as a new version.
    Json expected = oldRecord;
    expected["groupId"] = nullptr;
    expected["version"] = 2;
    EXPECT_EQ(stored("trash", "old"), expected);
}

TEST_F(GroupStoreTest, MovesEntriesBetweenGroupsOnlyWhenTheyChange) {
    const std::string group = createGroup(library, "g", std::nullopt)["id"];
    const Json created = page("p1", std::nullopt);
    changes.clear();

    setPageGroup(library, "p1", group);
    Json expected = created;
    expected["groupId"] = group;
    expected["version"] = 2; // updatedAt stays: a move is not an edit
    // Compares the whole record, so a change to any other field would show.
    EXPECT_EQ(stored("pages", "p1"), expected);
    ASSERT_EQ(changes.size(), 1u);
    EXPECT_EQ(changes[0], (Json{{"reason", "group-changed"}, {"pageId", "p1"}}));

    setPageGroup(library, "p1", group); // already there: nothing written, no event
    EXPECT_EQ(changes.size(), 1u);
    EXPECT_EQ(stored("pages", "p1"), expected);

    softDeletePage(library, Json{{"id", "p1"}});
    setPageGroup(library, "p1", std::nullopt);
    EXPECT_EQ(stored("trash", "p1")["groupId"], nullptr);
    // The soft delete left the version at 2; taking the entry out of its group makes it 3. This
    // also shows that entries in the recycle bin can be regrouped.
    EXPECT_EQ(stored("trash", "p1")["version"], 3);

    try {
        setPageGroup(library, "missing", group);
        FAIL();
    } catch (const Error& error) {
        EXPECT_STREQ(error.what(), "Page not found: missing");
    }
    EXPECT_THROW(setPageGroup(library, "../p1", group), InvalidArgument);
}

TEST_F(GroupStoreTest, ReportsABrokenGroupsFile) {
    // Valid JSON with a proper groups array, so the version is the only reason to fail. The
    // message joins the prefix added by readGroups to the reason found inside.
    fsWriteText(library.path + "/groups.json", R"({"schemaVersion": 3, "groups": []})");
    try {
        createGroup(library, "x", std::nullopt);
        FAIL();
    } catch (const Error& error) {
        EXPECT_STREQ(error.what(), "Failed to parse groups.json: Unsupported groups.json schemaVersion: 3");
    }
}

} // namespace
} // namespace brimvale::library
