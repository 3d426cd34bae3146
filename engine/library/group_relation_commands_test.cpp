// SPDX-License-Identifier: MIT
#include "commands/engine.h"
#include "library/file_layer.h"
#include "support/errors.h"
#include "testing/memory_secret_store.h"
#include "testing/temp_dir.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <thread>

namespace brimvale::commands {
namespace {

using json::Json;

// Runs group, merge and relation commands end to end against an engine on a fresh temporary
// directory, so every test starts with an empty library. Tests create groups and entries through
// the same dispatcher the page uses, then read the result back with other commands, comparing
// answers with each other more than with fixed texts. Events raised on the way are gathered in a
// shared list under a mutex, because one test dispatches from two threads. The members' order
// matters: the directory and secrets must exist before the engine and outlive it.
class GroupRelationCommandsTest : public ::testing::Test {
  protected:
    // The account is set before the first command, and the subscription to "*" records every event
    // name, so tests filter the list themselves.
    GroupRelationCommandsTest() : engine({dir.path(), "http://127.0.0.1:9"}, secrets) {
        engine.account().set("acct");
        unsubscribe = engine.events().subscribe("*", [this](const std::string& name, const Json& detail) {
            std::lock_guard guard(eventsMutex);
            events.push_back(Json{{"name", name}, {"detail", detail}});
        });
    }
    // Unsubscribing comes first, because the handler writes to events and eventsMutex, which are
    // destroyed before the engine is.
    ~GroupRelationCommandsTest() override { unsubscribe(); }
    // Goes through text and back, so expectations see plain parsed JSON. A callId given here
    // travels in the context, not in the arguments.
    Json call(const std::string& name, const Json& args = Json::object(), const std::string& callId = "") {
        CallContext context;
        context.callId = callId;
        // As the page receives it: the lists answer with raw JSON text.
        return *json::parse(json::toCompactText(engine.commands().dispatch(name, args, context)));
    }
    // Returns only the new entry's id. Entries made one after another have rising update times,
    // which the order checks below lean on.
    std::string page(const std::string& title) {
        return call("createPage", Json{{"html", "<p>" + title + " text</p>"}, {"title", title}})["id"];
    }

    testing::TempDir dir;
    testing::MemorySecretStore secrets;
    Engine engine;
    std::mutex eventsMutex;
    std::vector<Json> events;
    EventBus::Unsubscribe unsubscribe;
};

// Alpha sits in the root group, Beta in the nested one, Gamma in none and Stray in a group that
// does not exist.
TEST_F(GroupRelationCommandsTest, DrawsTheTreeWithCountsAndStrayEntries) {
    const Json work = call("createGroup", Json{{"name", "工作"}});
    const Json nested = call("createGroup", Json{{"name", "项目"}, {"parentId", work["id"]}});
    const std::string a = page("Alpha");
    const std::string b = page("Beta");
    const std::string c = page("Gamma");
    const std::string stray = page("Stray");
    call("setPageGroup", Json{{"pageId", a}, {"groupId", work["id"]}});
    call("setPageGroup", Json{{"pageId", b}, {"groupId", nested["id"]}});
    // A group deleted on another machine leaves its entries pointing nowhere.
    call("setPageGroup", Json{{"pageId", stray}, {"groupId", "deleted-elsewhere"}});

    const Json tree = call("groupTree");
    ASSERT_EQ(tree["forest"].size(), 1u);
    const Json root = tree["forest"][0];
    EXPECT_EQ(root["group"], work);
    EXPECT_EQ(root["depth"], 0);
    EXPECT_EQ(root["directCount"], 1);
    // The total adds the nested group's entry to the root's own: 1 + 1 = 2, while directCount
    // stays 1.
    EXPECT_EQ(root["totalCount"], 2);
    EXPECT_EQ(root["pages"][0]["id"], a);
    EXPECT_EQ(root["children"][0]["group"]["name"], "项目");
    EXPECT_EQ(root["children"][0]["depth"], 1);
    EXPECT_EQ(root["children"][0]["pages"][0]["id"], b);
    std::vector<std::string> ungrouped;
    for (const auto& item : tree["ungrouped"])
        ungrouped.push_back(item["id"]);
    // Stray joins the entries without a group rather than vanishing, and comes before Gamma
    // because it was created later.
    EXPECT_EQ(ungrouped, (std::vector<std::string>{stray, c}));
    // The tree's items are the list's, each cut to the tree's fields.
    Json fromTree = tree["ungrouped"];
    // Walks the nodes depth first and adds their entries to the ungrouped ones, so each live entry
    // should turn up exactly once.
    const std::function<void(const Json&)> collect = [&](const Json& node) {
        for (const auto& item : node["pages"])
            fromTree.push_back(item);
        for (const auto& child : node["children"])
            collect(child);
    };
    collect(root);
    // The tree groups its entries and the list does not, so both sides are sorted by id before
    // they are compared.
    const auto byId = [](const Json& a, const Json& b) { return a["id"] < b["id"]; };
    Json listed = call("listPages");
    for (auto& item : listed)
        for (const char* field : {"preview", "sourceUrl", "createdAt", "version"})
            item.erase(field);
    std::sort(fromTree.begin(), fromTree.end(), byId);
    std::sort(listed.begin(), listed.end(), byId);
    EXPECT_EQ(fromTree, listed);
    // The newest entries come in full too, as the list begins.
    EXPECT_EQ(tree["recent"], call("listPages"));

    // A null parentId makes the nested group a root, so deleting its former parent next leaves
    // Beta's group and entry alone.
    EXPECT_EQ(call("moveGroup", Json{{"id", nested["id"]}, {"parentId", nullptr}, {"order", 2}})["parentId"],
              nullptr);
    EXPECT_EQ(call("listGroups").size(), 2u);
    call("deleteGroup", Json{{"id", work["id"]}, {"deletePages", true}});
    // Only Alpha was directly in the deleted group, so it is the entry found in the bin.
    EXPECT_EQ(call("listTrash")[0]["id"], a);
    // The cards shown read the rest: the list's own summaries, in the order
    // asked, ids with no live entry (a is in the bin) left out.
    const Json full = call("pageSummaries", Json{{"ids", Json::array({stray, "no-such-id", a, c})}});
    // Four ids were asked for; the unknown one and the binned Alpha drop out without an error.
    ASSERT_EQ(full.size(), 2u);
    const Json live = call("listPages");
    for (const auto& item : full) {
        const auto summary =
            std::find_if(live.begin(), live.end(), [&](const Json& s) { return s["id"] == item["id"]; });
        ASSERT_NE(summary, live.end());
        EXPECT_EQ(item, *summary);
    }
    EXPECT_EQ(full[0]["id"], stray);
    EXPECT_EQ(full[1]["id"], c);
    // Wrong types and an id that is a path are refused as InvalidArgument, not taken as missing or
    // empty values.
    EXPECT_THROW(call("pageSummaries", Json{{"ids", "a"}}), InvalidArgument);
    EXPECT_THROW(call("createGroup", Json{{"name", "x"}, {"parentId", 3}}), InvalidArgument);
    EXPECT_THROW(call("setPageGroup", Json{{"pageId", "../x"}, {"groupId", nullptr}}), InvalidArgument);

    // Three entries are still live (Beta, Gamma, Stray), so twelve more make 15 and push the list
    // past the 12 that "recent" holds.
    for (int i = 0; i < 12; ++i)
        page("More " + std::to_string(i));
    const Json all = call("listPages");
    EXPECT_EQ(call("groupTree")["recent"], Json(std::vector<Json>(all.begin(), all.begin() + 12)));
}

// The first screen's tree: every count whole, the lists cut, and the rest of
// the answer as the whole tree gives it.
TEST_F(GroupRelationCommandsTest, FirstScreenCutsTheListsButNotTheCounts) {
    // Root group, child group and no group get three entries each, so a limit of 2 has something
    // to cut in every list.
    const Json root = call("createGroup", Json{{"name", "根"}});
    const Json child = call("createGroup", Json{{"name", "子"}, {"parentId", root["id"]}});
    std::vector<std::string> inRoot, inChild, loose;
    for (int i = 0; i < 3; ++i) {
        inRoot.push_back(page("Root " + std::to_string(i)));
        call("setPageGroup", Json{{"pageId", inRoot.back()}, {"groupId", root["id"]}});
        inChild.push_back(page("Child " + std::to_string(i)));
        call("setPageGroup", Json{{"pageId", inChild.back()}, {"groupId", child["id"]}});
        loose.push_back(page("Loose " + std::to_string(i)));
    }
    const Json whole = call("groupTree");
    EXPECT_EQ(whole["partial"], false);
    EXPECT_EQ(whole["ungroupedCount"], 3);

    // With a limit of 2, the ungrouped list and the root's list each keep their first two of
    // three; "recent" is not cut by it.
    const Json first = call("groupTree", Json{{"firstScreen", 2}});
    EXPECT_EQ(first["partial"], true);
    EXPECT_EQ(first["ungroupedCount"], 3);
    EXPECT_EQ(first["recent"], whole["recent"]);
    EXPECT_EQ(first["ungrouped"],
              Json(std::vector<Json>(whole["ungrouped"].begin(), whole["ungrouped"].begin() + 2)));
    const Json& shownRoot = first["forest"][0];
    const Json& wholeRoot = whole["forest"][0];
    EXPECT_EQ(shownRoot["pages"],
              Json(std::vector<Json>(wholeRoot["pages"].begin(), wholeRoot["pages"].begin() + 2)));
    // The child group is below the root level, so its list is empty whatever the limit, yet its
    // counts still match the whole tree.
    EXPECT_EQ(shownRoot["children"][0]["pages"], Json::array());
    for (const char* count : {"directCount", "totalCount"}) {
        EXPECT_EQ(shownRoot[count], wholeRoot[count]) << count;
        EXPECT_EQ(shownRoot["children"][0][count], wholeRoot["children"][0][count]) << count;
    }
    // Three direct entries and three in the child make 6, though only two are listed.
    EXPECT_EQ(shownRoot["totalCount"], 6);

    // Room for every list still leaves the deeper group's entries out.
    Json expected = whole;
    expected["forest"][0]["children"][0]["pages"] = Json::array();
    expected["partial"] = true;
    EXPECT_EQ(call("groupTree", Json{{"firstScreen", 50}}), expected);
    // A negative, a fractional, a textual and a too large limit are each refused; 50 above shows
    // that a limit beyond the list's length is fine.
    for (const Json& bad : {Json(-1), Json(1.5), Json("2"), Json(2000000)})
        EXPECT_THROW(call("groupTree", Json{{"firstScreen", bad}}), InvalidArgument) << bad;
    // An explicit null means the same as leaving the argument out: the whole tree, with partial
    // false.
    EXPECT_EQ(call("groupTree", Json{{"firstScreen", nullptr}}), whole);
}

// The target first gets a relation to a slug no entry has, so the later lookup has something
// unresolved to report.
TEST_F(GroupRelationCommandsTest, ReportsMergeStagesUnderTheCallId) {
    const std::string source = page("Source");
    const std::string target = page("Target");
    call("persistRelations",
         Json{{"sourceId", target},
              {"sourceTitle", "Target"},
              {"sourceSlug", "target"},
              {"relations",
               Json::parse(R"([{"slug": "nowhere", "relationType": "related", "confidence": 0.9}])")}});
    // Drops the events of the setup, so those left come from the merge alone.
    events.clear();

    const Json merged =
        call("mergePageInto", Json{{"sourcePageId", source}, {"targetPageId", target}, {"reason", "dup"}},
             "call-7");
    std::vector<Json> progress;
    for (const auto& event : events)
        if (event["name"] == "progress") progress.push_back(event["detail"]);
    // Three stages are expected; the first is checked whole to show that it carries the call id,
    // the last by its stage name.
    ASSERT_EQ(progress.size(), 3u);
    EXPECT_EQ(progress[0],
              (Json{{"callId", "call-7"}, {"operation", "mergePageInto"}, {"stage", "preparing"}}));
    EXPECT_EQ(progress[2]["stage"], "archiving");
    // The change event must come after all the progress events, and it names the source, the entry
    // that was merged away.
    EXPECT_EQ(events.back()["detail"], (Json{{"reason", "merged"}, {"pageId", source}}));

    // The merge is looked up from the target's side, and its relation id must be the one the merge
    // returned, since the split below needs it.
    const Json related = call("getRelatedForPage", Json{{"slug", "target"}});
    EXPECT_EQ(related["mergedFrom"][0]["relationId"], merged["relationId"]);
    EXPECT_EQ(related["mergedFrom"][0]["reason"], "dup");
    EXPECT_EQ(related["unresolved"][0]["attemptedSlug"], "nowhere");

    const Json split = call("splitPageFromMerge", Json{{"relationId", merged["relationId"]}});
    EXPECT_EQ(split["source"]["version"], 3); // merged away, then back
    // After the split the target has an outgoing relation to the source, which is live again.
    EXPECT_EQ(call("getRelatedForPage", Json{{"slug", "target"}})["outgoing"][0]["targetId"], source);
    EXPECT_THROW(call("persistRelations", Json{{"sourceId", target}, {"relations", "none"}}),
                 InvalidArgument);
}

// Merges into one entry and edits of it run side by side; every write lands.
TEST_F(GroupRelationCommandsTest, LosesNoWriteWhenMergesAndEditsOverlap) {
    // Both threads write the same target, so a read-modify-write that was not held under one lock
    // would lose an update.
    constexpr int kMerges = 8;
    constexpr int kEdits = 8;
    const std::string target = page("Target");
    std::vector<std::string> sources;
    for (int i = 0; i < kMerges; ++i)
        sources.push_back(page("Source " + std::to_string(i)));

    std::thread merger([&] {
        for (const auto& source : sources)
            call("mergePageInto", Json{{"sourcePageId", source}, {"targetPageId", target}});
    });
    std::thread editor([&] {
        for (int i = 0; i < kEdits; ++i)
            call("updatePage", Json{{"id", target}, {"title", "Target edit " + std::to_string(i)}});
    });
    // Both threads must finish before the target is read, or the totals below would be taken too
    // early.
    merger.join();
    editor.join();

    const Json stored = call("readPageById", Json{{"id", target}});
    // Created at version 1, then raised once by each of 8 merges and 8 edits: 17. A lost write
    // would give less.
    EXPECT_EQ(stored["version"], 1 + kMerges + kEdits);
    EXPECT_EQ(stored["mergedFrom"].size(), static_cast<size_t>(kMerges));
    // The edits run in order on one thread and the merges leave the title alone, so edit 7 is the
    // last title.
    EXPECT_EQ(stored["title"], "Target edit " + std::to_string(kEdits - 1));
    const Json manifest = call("loadManifest");
    // All eight sources are in the bin, which leaves the target as the one live entry.
    EXPECT_EQ(manifest["pageCount"], 1);
    EXPECT_EQ(manifest["trashCount"], kMerges);
    // Each merge accounts for two relations, so 8 merges give 16.
    EXPECT_EQ(manifest["relationCount"], 2 * kMerges);
    EXPECT_EQ(call("listTrash").size(), static_cast<size_t>(kMerges));
}

} // namespace
} // namespace brimvale::commands
