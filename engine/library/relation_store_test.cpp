// SPDX-License-Identifier: MIT
#include "library/relation_store.h"

#include "library/entry_store.h"
#include "library/file_layer.h"
#include "library/key_points.h"
#include "library/relation_recall.h"
#include "support/errors.h"
#include "support/timestamp.h"
#include "testing/temp_dir.h"

#include <gtest/gtest.h>

#include <chrono>

namespace brimvale::library {
namespace {

using json::Json;

// Tests the relation store together with key point extraction and the model recall. The first two
// tests call pure functions; the others use a fixture that writes page files straight to a
// temporary library, runs the operations and reads the files back. Versions are checked closely,
// since they show how often a page was written: a page starts at 1 and gains one for each
// operation that changes its relations.
TEST(Relations, SplitsProposalsByConfidence) {
    const Json proposals = Json::parse(R"([
        {"slug": "a", "relationType": "related", "confidence": 0.55},
        {"slug": "b", "relationType": "builds_on", "confidence": 0.549},
        {"slug": "c", "relationType": "contrasts", "confidence": 0.29},
        {"slug": "d", "relationType": "depends_on", "confidence": 0.3},
        {"slug": "e", "relationType": "implements", "confidence": 1},
        {"slug": "f", "relationType": "extends", "confidence": 0.9},
        {"slug": "g", "relationType": "merged_into", "confidence": 0.9},
        {"slug": "h", "relationType": "related", "confidence": "high"},
        {"relationType": "related", "confidence": 0.9}])");
    const auto split = splitRelationsByThreshold(proposedRelationsFromJson(proposals));
    std::vector<std::string> automatic, pending;
    for (const auto& r : split.automatic)
        automatic.push_back(r.slug);
    for (const auto& r : split.pending)
        pending.push_back(r.slug);
    EXPECT_EQ(automatic, (std::vector<std::string>{"a", "e"}));
    EXPECT_EQ(pending, (std::vector<std::string>{"b", "d"}));
}

TEST(Relations, ExtractsKeyPoints) {
    // Twenty characters over the limit of 100 for a single point.
    const std::string longLine(120, 'x');
    // 101 copies of a character that takes three bytes in UTF-8. The expected 300 bytes are 100
    // whole characters, which shows that the cut counts characters; a cut at 100 bytes would split
    // one.
    const std::string longChinese = [] {
        std::string s;
        for (int i = 0; i < 101; ++i)
            s += "字";
        return s;
    }();
    struct Case {
        std::string text;
        size_t n;
        std::vector<std::string> points;
    };
    // The second row mixes blank lines, a tab-only line, CRLF and padding: blank lines use up none
    // of the limit and the points come back trimmed. The next two show that the limit takes the
    // first lines in order.
    const Case cases[] = {
        {"", 5, {}},
        {"  a  \n\n\n b\r\n\t\nc", 5, {"a", "b", "c"}},
        {"1\n2\n3\n4\n5\n6", 5, {"1", "2", "3", "4", "5"}},
        {"1\n2\n3", 2, {"1", "2"}},
        {longLine, 5, {std::string(100, 'x')}},
        {longChinese, 1, {longChinese.substr(0, 300)}},
    };
    for (const auto& row : cases)
        EXPECT_EQ(extractKeyPoints(row.text, row.n), row.points) << row.text;
}

// Gives each test its own library directory. put and stored bypass the store, so the starting
// state is known exactly and the checks see what is really on disk.
class RelationStoreTest : public ::testing::Test {
  protected:
    // A record written as another edition would store it.
    Json put(const std::string& id, const std::string& folder = "pages", Json extra = Json::object()) {
        // The slug differs from the id, so tests can address an entry by either and show that both
        // work. The fixed updatedAt makes any later edit of it visible.
        Json page = Json{{"schemaVersion", 2},
                         {"id", id},
                         {"slug", id + "-slug"},
                         {"title", "Title " + id},
                         {"pageTypes", {"note"}},
                         {"content", {{"delta", {{"ops", {{{"insert", "text\n"}}}}}}, {"text", "text"}}},
                         {"tags", Json::array()},
                         {"related", Json::array()},
                         {"mergedFrom", Json::array()},
                         {"mergedInto", Json::array()},
                         {"groupId", nullptr},
                         {"createdAt", "2025-01-01T00:00:00.000Z"},
                         {"updatedAt", "2025-01-01T00:00:00.000Z"},
                         {"version", 1}};
        // The folder and the deletedAt field go together; the recall and the incoming list test
        // the field, not the path.
        if (folder == "trash") page["deletedAt"] = "2025-02-01T00:00:00.000Z";
        // Applied last, so a test can replace a default such as content as well as add a field.
        for (auto& [key, value] : extra.items())
            page[key] = value;
        fsWriteText(library.path + "/" + folder + "/" + id + ".json", json::toText(page));
        return page;
    }
    // A missing or unreadable file makes value() throw and the test fail at once.
    Json stored(const std::string& id, const std::string& folder = "pages") {
        return json::parse(fsReadText(library.path + "/" + folder + "/" + id + ".json").value()).value();
    }
    PersistRelationsResult persist(const std::string& sourceId, const std::string& proposals,
                                   const std::string& from = "llm") {
        // Goes through proposedRelationsFromJson, so a misspelt type in a test is silently dropped
        // and does not reach the store.
        return persistRelations(library, {sourceId, "Title " + sourceId, sourceId + "-slug",
                                          proposedRelationsFromJson(Json::parse(proposals)), from});
    }
    static Json relation(const Json& page, const std::string& targetId, const std::string& type) {
        for (const auto& r : page.value("outgoingRelations", Json::array()))
            if (r["targetId"] == targetId && r["relationType"] == type) return r;
        // Becomes a JSON null, which is why absent relations are compared with nullptr.
        return nullptr;
    }

    // Must stay above `library`, whose initializer calls dir.path(): members are built in the
    // order they are declared.
    testing::TempDir dir;
    LibraryContext library{dir.path() + "/library", "", nullptr};
};

TEST_F(RelationStoreTest, StoresRelationsWithTheirInverses) {
    put("a");
    put("b");
    const Json bBefore = stored("b");
    const auto result = persist("a", R"([{"slug": "b-slug", "relationType": "builds_on", "confidence": 0.8,
                                          "reason": "why"}])");
    // The source comes first, then the targets whose page changed.
    EXPECT_EQ(result.affectedIds, (std::vector<std::string>{"a", "b"}));
    const Json forward = relation(stored("a"), "b", "builds_on");
    EXPECT_EQ(forward["confidence"], 0.8);
    EXPECT_EQ(forward["status"], "auto");
    EXPECT_EQ(forward["reason"], "why");
    EXPECT_EQ(forward["targetSlug"], "b-slug");
    EXPECT_EQ(forward["targetTitle"], "Title b");
    const Json inverse = relation(stored("b"), "a", "extends");
    // The product 0.8 * 0.9 is rounded as a double, so it is compared with a tolerance, unlike the
    // forward 0.8, which is stored as given.
    EXPECT_DOUBLE_EQ(inverse["confidence"].get<double>(), 0.72);
    EXPECT_EQ(inverse["status"], "auto");
    EXPECT_EQ(inverse["targetSlug"], "a-slug");
    // Relation changes raise the version (they must travel in a sync) but
    // leave the shown "last edited" time alone.
    EXPECT_EQ(stored("b")["updatedAt"], bBefore["updatedAt"]);
    EXPECT_EQ(stored("a")["version"], 2);
    EXPECT_EQ(stored("b")["version"], 2);

    // The very same proposal again changes nothing, so writes nothing.
    persist("a", R"([{"slug": "b-slug", "relationType": "builds_on", "confidence": 0.8, "reason": "why"}])");
    // The recomputed inverse confidence must equal the one read back from the file as well, or b
    // would be written again and reach version 3.
    EXPECT_EQ(stored("a")["version"], 2);
    EXPECT_EQ(stored("b")["version"], 2);

    // The same pair and type again: updated in place, on both sides.
    persist("a", R"([{"slug": "b", "relationType": "builds_on", "confidence": 0.4}])");
    // This time the target is named by its id, which must lead to the same relation and not to a
    // second one.
    EXPECT_EQ(stored("a")["outgoingRelations"].size(), 1u);
    EXPECT_EQ(stored("b")["outgoingRelations"].size(), 1u);
    // 0.4 lies below 0.55, so a new proposal can turn a stored automatic relation back into a
    // pending one. The reason left out this time disappears too.
    EXPECT_EQ(relation(stored("a"), "b", "builds_on")["status"], "pending");
    EXPECT_FALSE(relation(stored("a"), "b", "builds_on").contains("reason"));
    // Updating in place keeps the id.
    EXPECT_EQ(relation(stored("a"), "b", "builds_on")["id"], forward["id"]);
    EXPECT_EQ(relation(stored("b"), "a", "extends")["status"], "pending");
    EXPECT_EQ(stored("a")["version"], 3);
    EXPECT_EQ(stored("b")["version"], 3);
}

TEST_F(RelationStoreTest, KeepsUnknownTargetsOnceAndReachesTheRecycleBin) {
    put("a");
    put("gone", "trash");
    const auto first = persist("a", R"([
        {"slug": "missing", "relationType": "depends_on", "confidence": 0.7, "reason": "needs it"},
        {"slug": "missing", "relationType": "depends_on", "confidence": 0.9},
        {"slug": "other", "relationType": "related", "confidence": 0.4},
        {"slug": "a-slug", "relationType": "related", "confidence": 0.9},
        {"slug": "gone-slug", "relationType": "contrasts", "confidence": 0.6}])",
                               "wikilink");
    // Five proposals leave two unresolved: the second "missing" repeats the slug and type of the
    // first, "a-slug" is the source itself and "gone-slug" is found in the recycle bin.
    ASSERT_EQ(first.unresolved.size(), 2u);
    // Comes from the reason of the first "missing" proposal, so that one was kept and not the
    // later one at 0.9. "other" has no reason and falls back to its slug.
    EXPECT_EQ(first.unresolved[0].attemptedTitle, "needs it");
    EXPECT_EQ(first.unresolved[0].source, "wikilink");
    EXPECT_EQ(first.unresolved[1].attemptedTitle, "other");
    EXPECT_EQ(first.affectedIds, (std::vector<std::string>{"a", "gone"}));
    const Json a = stored("a");
    EXPECT_EQ(a["unresolvedRelations"].size(), 2u);
    EXPECT_EQ(relation(a, "a", "related"), nullptr); // never to itself
    // A deleted entry still receives its inverse, and is written back to the trash folder without
    // reappearing among the pages.
    EXPECT_EQ(relation(stored("gone", "trash"), "a", "contrasted_by")["status"], "auto");
    EXPECT_FALSE(fsExists(library.path + "/pages/gone.json"));

    const auto again =
        persist("a", R"([{"slug": "missing", "relationType": "depends_on", "confidence": 0.8}])");
    // Here the duplicate is found in the stored list, not among the items of the same call. The
    // new confidence 0.8 and the different source do not make it a new item.
    EXPECT_TRUE(again.unresolved.empty());
    EXPECT_EQ(stored("a")["unresolvedRelations"].size(), 2u);

    // The source itself does not exist, so nothing is stored and not even its id is reported.
    EXPECT_TRUE(persist("nobody", R"([{"slug": "a", "relationType": "related", "confidence": 0.9}])")
                    .affectedIds.empty());
}

TEST_F(RelationStoreTest, ListsRelationsOfAnEntry) {
    put("a");
    put("b");
    put("c");
    put("d", "trash");
    persist("a", R"([{"slug": "b", "relationType": "related", "confidence": 0.9}])");
    persist("c", R"([{"slug": "a", "relationType": "builds_on", "confidence": 0.6, "reason": "r"}])");
    // A deleted entry can be the source as well: this gives a the inverse "related" to d.
    persist("d", R"([{"slug": "a", "relationType": "related", "confidence": 0.9}])");
    // No such entry, so this one fills only the unresolved list.
    persist("a", R"([{"slug": "zzz", "relationType": "related", "confidence": 0.9}])");

    const Json related = getRelatedForPage(library, "a-slug");
    // a->b plus the inverses of c and d; the mirrored b->a is not repeated.
    ASSERT_EQ(related["outgoing"].size(), 3u);
    // Rows follow the stored order, and the relation to b was appended first.
    EXPECT_EQ(related["outgoing"][0]["targetId"], "b");
    EXPECT_EQ(related["outgoing"][0]["relationId"], stored("a")["outgoingRelations"][0]["id"]);
    // The relation from c stays because a holds its inverse as "extends", a different type from
    // "builds_on". The one from b is hidden, as both sides say "related".
    ASSERT_EQ(related["incoming"].size(), 1u); // d is in the recycle bin
    const Json incoming = related["incoming"][0];
    EXPECT_EQ(incoming["sourceId"], "c");
    EXPECT_EQ(incoming["sourceSlug"], "c-slug");
    EXPECT_EQ(incoming["relationType"], "builds_on");
    EXPECT_EQ(incoming["reason"], "r");
    EXPECT_EQ(related["unresolved"].size(), 1u);
    // An unknown slug gives the complete answer shape with empty lists, not null or an error.
    EXPECT_EQ(
        getRelatedForPage(library, "nothing"),
        Json::parse(R"({"outgoing":[],"incoming":[],"mergedFrom":[],"mergedInto":[],"unresolved":[]})"));
}

TEST_F(RelationStoreTest, ResolvesAndDiscardsUnresolvedRelations) {
    put("a");
    put("c");
    const auto result = persist("a", R"([{"slug": "later", "relationType": "depends_on", "confidence": 0.7},
                                         {"slug": "other", "relationType": "related", "confidence": 0.7}])");
    // Both proposals are automatic by confidence, so the unresolved items keep the order of the
    // input.
    const std::string first = result.unresolved[0].relationId;
    const std::string second = result.unresolved[1].relationId;

    // The entry chosen by the user need not match the slug that was tried: "later" is resolved to
    // c.
    EXPECT_EQ(resolveUnresolvedRelation(library, "a", first, "c"),
              Json::parse(R"({"affectedIds":["a","c"]})"));
    const Json forward = relation(stored("a"), "c", "depends_on");
    // The proposal had no reason, so both sides get a generated one naming the tried slug; the
    // inverse has its own wording.
    EXPECT_EQ(forward["reason"], "用户解析自 unresolved: later");
    EXPECT_EQ(forward["confidence"], 0.7);
    EXPECT_EQ(forward["status"], "auto");
    const Json inverse = relation(stored("c"), "a", "required_by");
    EXPECT_EQ(inverse["reason"], "反向：用户解析 later");
    EXPECT_EQ(inverse["status"], "auto");
    EXPECT_EQ(stored("a")["unresolvedRelations"].size(), 1u);
    EXPECT_EQ(stored("a")["version"], 3); // persisted, then resolved
    // Only the resolve touched c, as the earlier persist found no target to write.
    EXPECT_EQ(stored("c")["version"], 2);
    EXPECT_EQ(stored("a")["updatedAt"], "2025-01-01T00:00:00.000Z");

    // The item was used up by the first resolve. Repeating it answers with an empty list and does
    // not raise an error.
    EXPECT_EQ(resolveUnresolvedRelation(library, "a", first, "c"), Json::parse(R"({"affectedIds":[]})"));
    EXPECT_EQ(discardUnresolvedRelation(library, "a", second), Json::parse(R"({"affectedIds":["a"]})"));
    // The emptied list stays in the record as an empty array.
    EXPECT_EQ(stored("a")["unresolvedRelations"], Json::array());
    // One step for the discard alone: the repeated resolve above wrote nothing.
    EXPECT_EQ(stored("a")["version"], 4);
    EXPECT_EQ(discardUnresolvedRelation(library, "a", second), Json::parse(R"({"affectedIds":[]})"));
}

TEST_F(RelationStoreTest, ConfirmsAndRejectsOnlyPendingRelations) {
    put("a");
    put("b");
    put("c");
    // At 0.4 the first relation and its inverse are pending; at 0.9 the second is automatic. That
    // gives the test one id of each kind.
    persist("a", R"([{"slug": "b", "relationType": "implements", "confidence": 0.4},
                     {"slug": "c", "relationType": "related", "confidence": 0.9}])");
    const std::string pending = relation(stored("a"), "b", "implements")["id"];
    const std::string automatic = relation(stored("a"), "c", "related")["id"];

    // The raw file text is kept, so the comparison below would notice any rewrite, even of a field
    // no other check covers.
    const std::string before = fsReadText(library.path + "/pages/a.json").value();
    try {
        rejectRelation(library, automatic);
        // Reached only if no error was thrown.
        FAIL();
    } catch (const Error& error) {
        EXPECT_STREQ(error.what(), "只能拒绝 pending 关系，已确认的关系请用其他方式撤销");
    }
    EXPECT_EQ(fsReadText(library.path + "/pages/a.json").value(), before);

    confirmRelation(library, pending);
    EXPECT_EQ(relation(stored("a"), "b", "implements")["status"], "auto");
    // Confirming touches one side only: a goes to version 3, while b keeps its pending inverse and
    // version 2.
    EXPECT_EQ(relation(stored("b"), "a", "implemented_as")["status"], "pending");
    EXPECT_EQ(stored("a")["version"], 3);
    EXPECT_EQ(stored("b")["version"], 2);

    // Pending at 0.35, with "contrasted_by" added to c; b and c both move to version 3 here.
    persist("b", R"([{"slug": "c", "relationType": "contrasts", "confidence": 0.35}])");
    rejectRelation(library, relation(stored("b"), "c", "contrasts")["id"]);
    EXPECT_EQ(relation(stored("b"), "c", "contrasts"), nullptr);
    EXPECT_EQ(relation(stored("c"), "b", "contrasted_by"), nullptr);
    // Rejecting removes only the inverse that belongs to the rejected relation. The one c holds
    // for a has another target and type.
    EXPECT_NE(relation(stored("c"), "a", "related"), nullptr);
    EXPECT_EQ(stored("b")["version"], 4); // its relation added, then rejected
    EXPECT_EQ(stored("c")["version"], 4); // inverses of a and b added, b's removed
    // An unknown id returns quietly; an exception here would fail the test.
    rejectRelation(library, "no-such-relation");
}

TEST_F(RelationStoreTest, RecallsRelationsOnceInAWhileAndKeepsEditsMadeMeanwhile) {
    put("a", "pages", Json{{"content", {{"delta", {{"ops", {{{"insert", "x\n"}}}}}}, {"text", "one\ntwo"}}}});
    put("b");
    Json seenPage, seenCandidates;
    int calls = 0;
    // Stands in for the language model. It records its input through captured references and edits
    // the file in the middle of the recall, which is the window the second read has to cover.
    const AnalyzeRelationsWithExisting model = [&](const Json& page, const Json& candidates) {
        ++calls;
        seenPage = page;
        seenCandidates = candidates;
        // The user retitles the entry while the model is thinking.
        Json edited = stored("a");
        edited["title"] = "Edited meanwhile";
        fsWriteText(library.path + "/pages/a.json", json::toText(edited));
        return Json::parse(R"([{"slug": "b-slug", "relationType": "related", "confidence": 0.9},
                               {"slug": "b-slug", "relationType": "depends_on", "confidence": 0.4}])");
    };

    const auto first = ensureRelationsForOrphan(library, "a", model);
    EXPECT_TRUE(first.ran);
    // Two relations are stored but only "related" at 0.9 is automatic; "depends_on" at 0.4 is
    // pending and not counted.
    EXPECT_EQ(first.added, 1);
    // The two lines of the content text become two points.
    EXPECT_EQ(seenPage["keyPoints"], Json::parse(R"(["one","two"])"));
    EXPECT_EQ(seenPage["pageTypes"], Json::parse(R"(["note"])"));
    // The entry itself is not among its own candidates.
    ASSERT_EQ(seenCandidates.size(), 1u);
    EXPECT_EQ(seenCandidates[0]["id"], "b");
    const Json a = stored("a");
    // Would read "Title a" if the recall wrote back the record it had loaded before asking the
    // model.
    EXPECT_EQ(a["title"], "Edited meanwhile");
    EXPECT_TRUE(a.contains("lastRelationRecallAt"));
    // The title in the inverse also comes from the second read.
    EXPECT_EQ(relation(stored("b"), "a", "related")["targetTitle"], "Edited meanwhile");

    // Within five minutes the model is not asked again.
    const auto second = ensureRelationsForOrphan(library, "a", model);
    EXPECT_FALSE(second.ran);
    EXPECT_EQ(calls, 1);

    Json old = stored("a");
    // Puts the last recall six minutes back, just past the five-minute cooldown, so the test need
    // not wait.
    old["lastRelationRecallAt"] = timestamp::format(timestamp::Clock::now() - std::chrono::minutes(6));
    fsWriteText(library.path + "/pages/a.json", json::toText(old));
    // The same relations are proposed again, so nothing new is stored, yet the recall counts as
    // run because the model was asked.
    EXPECT_TRUE(ensureRelationsForOrphan(library, "a", model).ran);
    EXPECT_EQ(calls, 2);

    put("d", "trash");
    // d lies in the recycle bin and the next id does not exist; in both cases the recall ends
    // before the model is called.
    EXPECT_FALSE(ensureRelationsForOrphan(library, "d", model).ran);
    EXPECT_FALSE(ensureRelationsForOrphan(library, "missing", model).ran);
    // A second library holding only b. That entry was never recalled itself, so the refusal comes
    // from the empty candidate list and not from the cooldown.
    LibraryContext alone{dir.path() + "/alone", "", nullptr};
    fsWriteText(alone.path + "/pages/b.json", json::toText(stored("b")));
    EXPECT_FALSE(ensureRelationsForOrphan(alone, "b", model).ran); // no other entries
    // Still two: none of the three refused recalls reached the model.
    EXPECT_EQ(calls, 2);
}

} // namespace
} // namespace brimvale::library
