// SPDX-License-Identifier: MIT
#include "ai/lint.h"

#include <gtest/gtest.h>

namespace brimvale::ai {
namespace {

using json::Json;

// Exercises lintPages and bigramSimilarity on records built in memory, with no library behind
// them. Each report is computed against kNow, and page() derives its dates from the same instant
// through daysAgo(), so ages do not depend on when the tests run. A page's age, slug and relation
// arrays decide which issue lists it lands in, so changing a helper's default can move pages
// between lists in several tests.
const auto kNow = *timestamp::parse("2026-06-01T00:00:00.000Z");

// Fractions of a day are kept down to the millisecond, so 13.9 and 14.2 fall on either side of a
// whole-day limit.
std::string daysAgo(double days) {
    return timestamp::format(kNow - std::chrono::milliseconds(static_cast<long long>(days * 86400000.0)));
}

// With empty arrays and no deletedAt a page counts as live and unconnected; tests add only the
// fields they are about.
Json page(const std::string& id, const std::string& slug, double days) {
    return Json{{"id", id},
                {"slug", slug},
                {"title", "页 " + id},
                {"updatedAt", daysAgo(days)},
                {"outgoingRelations", Json::array()},
                {"unresolvedRelations", Json::array()},
                {"mergedFrom", Json::array()},
                {"mergedInto", Json::array()}};
}

// targetSlug is derived from the id and matches no page's slug, so a dangling entry that shows it
// must have taken it from the relation.
Json relation(const std::string& targetId, const std::string& status = "auto") {
    return Json{{"id", "r-" + targetId}, {"targetId", targetId},      {"targetSlug", "slug-of-" + targetId},
                {"targetTitle", "t"},    {"relationType", "related"}, {"confidence", 0.75},
                {"status", status},      {"createdAt", daysAgo(1)}};
}

TEST(Lint, FindsOneOfEachKindAndScoresThem) {
    Json orphan = page("orphan", "orphan-page", 14.2);
    Json fresh = page("fresh", "fresh-page", 13.9); // 13 whole days: not yet an orphan
    Json source = page("source", "source", 0);
    source["outgoingRelations"] = Json::array({relation("target"), relation("gone")});
    source["unresolvedRelations"] = Json::array({Json{{"relationId", "u1"}}});
    Json target = page("target", "target", 90); // referenced and exactly 90 days old
    Json referencedRecently = page("recent", "recently-used", 89.5);
    // At 40 days and with no inbound relation this page would be an orphan; its mergedFrom entry
    // is what keeps it off that list.
    Json merged = page("merged", "merged-page", 40);
    merged["mergedFrom"] = Json::array({Json{{"relationId", "m1"}}});
    Json dupA = page("dupA", "vector-search-a", 0);
    dupA["outgoingRelations"] = Json::array({relation("dupB", "pending"), relation("recent")});
    Json dupB = page("dupB", "vector-search-b", 0);
    Json gone = page("gone", "gone-page", 100);
    gone["deletedAt"] = daysAgo(2); // in the recycle bin: missing as a target, not scanned

    const Json report = lintPages(
        Json::array({orphan, fresh, source, target, referencedRecently, merged, dupA, dupB, gone}), kNow);
    EXPECT_EQ(report["generatedAt"], "2026-06-01T00:00:00.000Z");
    // Nine records less the deleted one. The four relations are two each from source and dupA, the
    // dangling and the pending one included.
    EXPECT_EQ(report["totalPages"], 8);
    EXPECT_EQ(report["totalRelations"], 4);
    EXPECT_EQ(report["totalUnresolved"], 1);
    EXPECT_EQ(report["totalPending"], 1);
    const Json& issues = report["issues"];
    EXPECT_EQ(issues["orphans"], Json::array({Json{{"pageId", "orphan"},
                                                   {"slug", "orphan-page"},
                                                   {"title", "页 orphan"},
                                                   {"updatedAt", orphan["updatedAt"]},
                                                   {"daysSinceUpdate", 14}}}));
    EXPECT_EQ(issues["dangling"], Json::array({Json{{"sourceId", "source"},
                                                    {"sourceSlug", "source"},
                                                    {"sourceTitle", "页 source"},
                                                    {"missingTargetId", "gone"},
                                                    {"missingTargetSlug", "slug-of-gone"},
                                                    {"relationType", "related"},
                                                    {"confidence", 0.75}}}));
    ASSERT_EQ(issues["stale"].size(), 1u);
    EXPECT_EQ(issues["stale"][0]["pageId"], "target");
    EXPECT_EQ(issues["stale"][0]["inboundCount"], 1);
    EXPECT_EQ(issues["stale"][0]["daysSinceUpdate"], 90);
    ASSERT_EQ(issues["duplicates"].size(), 1u);
    // Each slug has 14 distinct bigrams and they differ only in the last, so 13 are shared out of
    // a union of 15, about 0.87 against the limit of 0.7.
    EXPECT_DOUBLE_EQ(issues["duplicates"][0]["similarity"].get<double>(), 13.0 / 15);
    EXPECT_EQ(issues["duplicates"][0]["pages"][1],
              (Json{{"pageId", "dupB"}, {"slug", "vector-search-b"}, {"title", "页 dupB"}}));
    EXPECT_EQ(report["healthScore"], 100 - 5 - 8 - 3 - 10);
}

TEST(Lint, EmptyLibraryIsHealthyAndScoreNeverGoesNegative) {
    const Json empty = lintPages(Json::array(), kNow);
    EXPECT_EQ(empty["healthScore"], 100);
    EXPECT_EQ(empty["totalPages"], 0);
    EXPECT_TRUE(empty["issues"]["orphans"].empty());

    Json many = Json::array();
    // Ages run from 30 to 50 days, past the orphan limit but short of the stale one. Twenty-one
    // orphans at 5 points each make 105, more than the 100 available, so the score has to stop at
    // 0.
    for (int i = 0; i < 21; ++i)
        many.push_back(page("p" + std::to_string(i), std::string(1, char('a' + i)), 30 + i));
    const Json report = lintPages(many, kNow);
    EXPECT_EQ(report["issues"]["orphans"].size(), 21u);
    EXPECT_EQ(report["issues"]["orphans"][0]["pageId"], "p20"); // oldest first
    EXPECT_TRUE(report["issues"]["duplicates"].empty());        // single characters have no bigrams
    EXPECT_EQ(report["healthScore"], 0);
}

TEST(Lint, NearDuplicatesJoinThroughChainsAndReportTheBestPair) {
    Json pages = Json::array();
    // The three related slugs have 19, 15 and 11 distinct bigrams, each set containing the next.
    // Neighbours score 15/19 and 11/15, both above 0.7, while the two ends reach only 11/19, about
    // 0.58, and are joined through the middle slug alone.
    for (const char* slug : {"one-two-three-four-five", "unrelated", "one-two-three-four", "one-two-three"}) {
        Json p = page(slug, slug, 0);
        pages.push_back(p);
    }
    const Json groups = lintPages(pages, kNow)["issues"]["duplicates"];
    ASSERT_EQ(groups.size(), 1u);
    EXPECT_EQ(groups[0]["pages"].size(), 3u);
    EXPECT_EQ(groups[0]["pages"][2]["slug"], "one-two-three");
    EXPECT_DOUBLE_EQ(groups[0]["similarity"].get<double>(), 15.0 / 19);
    EXPECT_LT(bigramSimilarity("one-two-three-four-five", "one-two-three"), 0.7);
}

TEST(Lint, BigramSimilarity) {
    // Single characters yield no bigrams, so equal slugs must score 1 and different ones 0 without
    // dividing by an empty union.
    const std::vector<std::tuple<std::string, std::string, double>> cases = {
        {"", "a", 0},
        {"a", "a", 1},
        {"a", "b", 0},
        {"Ab-c", "ab-C", 1},
        {"vector-search-a", "vector-search-b", 13.0 / 15}};
    for (const auto& [a, b, expected] : cases)
        EXPECT_DOUBLE_EQ(bigramSimilarity(a, b), expected) << a << " " << b;
}

TEST(Lint, BrokenRelationsAreOrderedBySourceTitle) {
    Json b = page("b", "bbb", 0), a = page("a", "aaa", 0);
    b["title"] = "Beta";
    a["title"] = "alpha";
    b["outgoingRelations"] = Json::array({relation("x")});
    a["outgoingRelations"] = Json::array({relation("y")});
    // 'B' sorts before 'a' by byte value and b is also passed first, so neither byte order nor
    // input order gives the expected result.
    const Json dangling = lintPages(Json::array({b, a}), kNow)["issues"]["dangling"];
    ASSERT_EQ(dangling.size(), 2u);
    EXPECT_EQ(dangling[0]["sourceTitle"], "alpha"); // locale order, not byte order
}

} // namespace
} // namespace brimvale::ai
