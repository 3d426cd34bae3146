// SPDX-License-Identifier: MIT
#include "ai/wikilinks.h"

#include <gtest/gtest.h>

namespace brimvale::ai {
namespace {

using json::Json;

// Follows wikilinks from raw text through matching to the merged relation list, and tests the
// narrowing of a large candidate list on its own. The summary builder below fixes everything but
// id, title, slug, tags and update time, so a test changes just the field whose effect it checks.
// Source URL and group start as null, so no entry shares a host or group with a page until a test
// sets one.
Json summary(const std::string& id, const std::string& title, const std::string& slug,
             Json tags = Json::array(), const std::string& updatedAt = "2026-01-01T00:00:00.000Z") {
    return Json{{"id", id},
                {"slug", slug},
                {"title", title},
                {"pageTypes", {"concept"}},
                {"tags", tags},
                {"preview", ""},
                {"groupId", nullptr},
                {"sourceUrl", nullptr},
                {"createdAt", "2025-01-01T00:00:00.000Z"},
                {"updatedAt", updatedAt}};
}

TEST(Wikilinks, ExtractsTrimmedDistinctAnchorsOfAtMostSixtyCharacters) {
    const std::string sixty(60, 'a');
    const std::string text =
        "见 [[ 向量检索 ]] 与 [[BM25]]，再提 [[向量检索]]。空的 [[]] 和 [[  ]] 不算；[[" + sixty +
        "a]] 太长，[[" + sixty + "]] 刚好；[[[嵌套]]] 取内层；[[未闭合";
    // The repeated anchor is dropped because it equals the first one once that is trimmed. The run
    // of 61 letters is over the limit and the run of 60 is kept.
    EXPECT_EQ(extractWikilinks(text), (std::vector<std::string>{"向量检索", "BM25", sixty, "嵌套"}));
    // Sixty characters are counted as characters, not bytes.
    const std::string sixtyChinese = [] {
        // Each of these characters takes three bytes in UTF-8, so the anchor is 180 bytes long and
        // a byte limit of 60 would refuse it.
        std::string s;
        for (int i = 0; i < 60; ++i)
            s += "字";
        return s;
    }();
    EXPECT_EQ(extractWikilinks("[[" + sixtyChinese + "]]"), std::vector<std::string>{sixtyChinese});
}

TEST(Wikilinks, ScoresFollowTheFirstRuleThatApplies) {
    struct Case {
        std::string anchor;
        Json summary;
        int score; // 0: no match
    };
    // The 80 and 70 rows are mirror images: the title holds the anchor in the first, the anchor
    // holds the title in the second. Likewise a tag equal to the anchor gives 90, and a tag that
    // merely contains it gives 60.
    const std::vector<Case> cases = {
        {"Vector Search", summary("1", "vector search", "vs"), 100},
        {"RAG-Basics", summary("1", "检索增强", "rag-basics"), 95},
        {"检索", summary("1", "某页", "p", {"检索"}), 90},
        {"检索", summary("1", "向量检索入门", "p"), 80},
        {"向量检索入门教程", summary("1", "向量检索", "p"), 70},
        {"ab 之外", summary("1", "ab", "p"), 0}, // titles under 3 characters are not contained
        {"检索", summary("1", "某页", "p", {"向量检索"}), 60},
        {"无关", summary("1", "某页", "p", {"检索"}), 0},
    };
    for (const auto& c : cases) {
        const auto matches = matchWikilinks({c.anchor}, Json::array({c.summary}), "");
        if (c.score == 0) {
            EXPECT_TRUE(matches.empty()) << c.anchor;
        } else {
            // Stops the test before matches[0] is read from an empty list.
            ASSERT_EQ(matches.size(), 1u) << c.anchor;
            EXPECT_EQ(matches[0].score, c.score) << c.anchor;
        }
    }
}

TEST(Wikilinks, BestCandidateWinsAndTiesGoToTheEarlierOne) {
    // List order is most recently updated first.
    const Json list = Json::array({summary("new", "向量检索笔记", "a"), summary("old", "向量检索手册", "b"),
                                   summary("self", "向量检索", "c"), summary("exact", "BM25", "d")});
    // The entry "self" has the exact title and would score 100, but it is the skipped id. That
    // leaves "new" and "old" tied at 80.
    const auto matches = matchWikilinks({"向量检索", "bm25"}, list, "self");
    ASSERT_EQ(matches.size(), 2u);
    EXPECT_EQ(matches[0].targetId, "new");
    EXPECT_EQ(matches[0].score, 80);
    EXPECT_EQ(matches[1].targetId, "exact");
    EXPECT_EQ(matches[1].score, 100);
    EXPECT_TRUE(matchWikilinks({}, list, "").empty());
}

TEST(Wikilinks, ModelSuggestionsWinOverWikilinksForTheSameTarget) {
    const Json list = Json::array({summary("1", "向量检索", "vector-search"), summary("2", "BM25", "bm25")});
    const auto matches = matchWikilinks({"向量检索", "BM25"}, list, "");
    const std::vector<RelationSuggestion> model = {{"bm25", "contrasts", 0.8, "对比"}};
    // The wikilink to BM25 is dropped although its title matches exactly, since the model already
    // named that slug.
    const auto merged = mergeRelationLists(model, matches, list);
    ASSERT_EQ(merged.size(), 2u);
    EXPECT_EQ(merged[0].toJson(), model[0].toJson());
    EXPECT_EQ(merged[1].toJson(), (Json{{"slug", "vector-search"},
                                        {"relationType", "related"},
                                        {"confidence", 0.92},
                                        {"reason", "wikilink: [[向量检索]]"}}));
}

TEST(Wikilinks, PreselectionPrefersSameHostThenGroupThenCreationThenRecency) {
    Json candidates = Json::array();
    for (int i = 0; i < 90; ++i) {
        Json c = summary("c" + std::to_string(i), "t", "s" + std::to_string(i));
        c["createdAt"] = "2025-01-01T00:00:00.000Z";
        char updated[32];
        std::snprintf(updated, sizeof updated, "2025-06-%02dT00:00:00.000Z", 1 + i % 28);
        c["updatedAt"] = updated;
        candidates.push_back(c);
    }
    candidates[70]["sourceUrl"] = "https://www.example.com/x";
    candidates[71]["sourceUrl"] = "not a url";
    candidates[72]["groupId"] = "g";
    candidates[73]["createdAt"] = "2026-03-10T00:00:00.000Z"; // 9 days before the page
    // Two days past the 14-day window, so c74 gets no preference and ranks by its update on June
    // 19, behind c27.
    candidates[74]["createdAt"] = "2026-04-05T00:00:00.000Z"; // 16 days after
    const Json page{
        {"sourceUrl", "http://example.com/y"}, {"groupId", "g"}, {"createdAt", "2026-03-20T00:00:00.000Z"}};

    const Json chosen = preselectCandidates(page, candidates);
    ASSERT_EQ(chosen.size(), 50u);
    EXPECT_EQ(chosen[0]["id"], "c70");
    EXPECT_EQ(chosen[1]["id"], "c72");
    EXPECT_EQ(chosen[2]["id"], "c73");
    // Then newest update first: updatedAt day 28 belongs to i = 27, 55, 83.
    EXPECT_EQ(chosen[3]["id"], "c27");
    EXPECT_EQ(chosen[4]["id"], "c55");
    EXPECT_EQ(chosen[5]["id"], "c83");
    // The set drops repeats, so 50 ids here prove that a candidate chosen by one rule was not
    // taken again by a later one.
    std::set<std::string> ids;
    for (const Json& c : chosen)
        ids.insert(c["id"].get<std::string>());
    EXPECT_EQ(ids.size(), 50u);
}

} // namespace
} // namespace brimvale::ai
