// SPDX-License-Identifier: MIT
#include "ai/lint.h"

#include "ai/near_duplicates.h"
#include "library/entry_store.h"

#include <unicode/coll.h>
#include <unicode/locid.h>

#include <algorithm>
#include <cmath>
#include <memory>
#include <set>
#include <unordered_map>
#include <unordered_set>

namespace brimvale::ai {

using json::Json;

namespace {

// A missing key and a value of another type both give an empty string, so callers need no checks
// of their own for incomplete records.
std::string str(const Json& object, const char* key) {
    const auto it = object.find(key);
    return it != object.end() && it->is_string() ? it->get<std::string>() : std::string();
}

// Returns a reference into the object, so the object must outlive it. The fallback is static
// because a reference to a local array would dangle.
const Json& list(const Json& object, const char* key) {
    static const Json empty = Json::array();
    const auto it = object.find(key);
    return it != object.end() && it->is_array() ? *it : empty;
}

// A deletedAt of null counts as live, the same as no key at all.
bool isDeleted(const Json& record) {
    const auto it = record.find("deletedAt");
    return it != record.end() && !it->is_null();
}

// Rounds down to whole days: 36 hours are 129600000 ms, or 1.5 days, and give 1. A date that is
// missing or can't be parsed gives 0, as if the page had just been updated. A date in the future
// gives a negative count.
long long daysSince(const Json& record, timestamp::Clock::time_point now) {
    const auto updated = timestamp::parse(str(record, "updatedAt"));
    if (!updated) return 0;
    const double ms = std::chrono::duration<double, std::milli>(now - *updated).count();
    return static_cast<long long>(std::floor(ms / 86400000.0));
}

// Orders titles by the ICU rules for Chinese, and by plain byte order when no collator could be
// created.
struct TitleOrder {
    TitleOrder() {
        UErrorCode status = U_ZERO_ERROR;
        collator.reset(icu::Collator::createInstance(icu::Locale("zh"), status));
        if (U_FAILURE(status)) collator.reset();
    }
    bool less(const std::string& a, const std::string& b) const {
        if (!collator) return a < b;
        UErrorCode status = U_ZERO_ERROR;
        return collator->compareUTF8(a, b, status) == UCOL_LESS;
    }
    std::unique_ptr<icu::Collator> collator;
};

// Shared members divided by the size of the union. Sets {ab, bc, cd} and {bc, cd, de} share 2, so
// the score is 2 / (3 + 3 - 2) = 0.5.
double setSimilarity(std::string_view a, std::string_view b, const std::set<std::string>& setA,
                     const std::set<std::string>& setB) {
    if (a.empty() || b.empty()) return 0;
    // Must come before the test for empty sets, so that equal strings without any bigrams still
    // score 1.
    if (a == b) return 1;
    if (setA.empty() || setB.empty()) return 0;
    size_t shared = 0;
    for (const auto& g : setA)
        shared += setB.count(g);
    return static_cast<double>(shared) / static_cast<double>(setA.size() + setB.size() - shared);
}

} // namespace

double bigramSimilarity(std::string_view a, std::string_view b) {
    return setSimilarity(a, b, slugBigrams(a), slugBigrams(b));
}

// Gathers the live pages, counts the links between them, builds four issue lists and turns their
// sizes into a score. The time is a parameter, so the age checks do not depend on the system
// clock.
Json lintPages(const Json& records, timestamp::Clock::time_point now) {
    // Holds pointers into records, which must stay unchanged while they are in use. The position
    // of a page in this list also identifies it in the duplicate groups below.
    std::vector<const Json*> live;
    for (const Json& record : records)
        if (record.is_object() && !isDeleted(record)) live.push_back(&record);

    std::unordered_set<std::string> liveIds;
    std::unordered_map<std::string, long long> inbound;
    long long totalRelations = 0, totalUnresolved = 0, totalPending = 0;
    for (const Json* page : live)
        liveIds.insert(str(*page, "id"));
    for (const Json* page : live) {
        for (const Json& rel : list(*page, "outgoingRelations")) {
            ++totalRelations;
            // Only live pages are walked, so links from deleted pages do not count. Two links from
            // one page count twice, and a link from a page to itself counts too.
            ++inbound[str(rel, "targetId")];
            if (str(rel, "status") == "pending") ++totalPending;
        }
        totalUnresolved += static_cast<long long>(list(*page, "unresolvedRelations").size());
    }
    auto inboundOf = [&](const Json& page) {
        // Uses find because operator[] would add an entry for each page without links.
        const auto it = inbound.find(str(page, "id"));
        return it == inbound.end() ? 0LL : it->second;
    };

    Json orphans = Json::array();
    Json stale = Json::array();
    for (const Json* page : live) {
        const long long days = daysSince(*page, now);
        const long long in = inboundOf(*page);
        // Pages that took part in a merge, on either side, are exempt from the orphan check.
        if (list(*page, "mergedFrom").empty() && list(*page, "mergedInto").empty() && in == 0 &&
            days >= LintConfig::ORPHAN_MIN_DAYS)
            orphans.push_back(Json{{"pageId", str(*page, "id")},
                                   {"slug", str(*page, "slug")},
                                   {"title", str(*page, "title")},
                                   {"updatedAt", str(*page, "updatedAt")},
                                   {"daysSinceUpdate", days}});
        // An orphan has no inbound links and a stale page at least one, so no page can be in both
        // lists and be penalised twice for its age.
        if (in >= 1 && days >= LintConfig::STALE_DAYS)
            stale.push_back(Json{{"pageId", str(*page, "id")},
                                 {"slug", str(*page, "slug")},
                                 {"title", str(*page, "title")},
                                 {"updatedAt", str(*page, "updatedAt")},
                                 {"inboundCount", in},
                                 {"daysSinceUpdate", days}});
    }
    // Longest untouched first; the stable sort keeps pages of equal age in the order of the
    // records.
    std::stable_sort(orphans.begin(), orphans.end(), [](const Json& a, const Json& b) {
        return a["daysSinceUpdate"].get<long long>() > b["daysSinceUpdate"].get<long long>();
    });
    // Most linked first, then oldest: a page with 5 links and 200 days comes before one with 2
    // links and 300 days.
    std::stable_sort(stale.begin(), stale.end(), [](const Json& a, const Json& b) {
        const auto ia = a["inboundCount"].get<long long>(), ib = b["inboundCount"].get<long long>();
        if (ia != ib) return ia > ib;
        return a["daysSinceUpdate"].get<long long>() > b["daysSinceUpdate"].get<long long>();
    });

    Json dangling = Json::array();
    // liveIds has to be complete before this loop, or links to pages later in the records would
    // look broken. A link to a deleted page counts as dangling, since only live ids are in the
    // set.
    for (const Json* page : live)
        for (const Json& rel : list(*page, "outgoingRelations"))
            if (!liveIds.count(str(rel, "targetId")))
                dangling.push_back(Json{{"sourceId", str(*page, "id")},
                                        {"sourceSlug", str(*page, "slug")},
                                        {"sourceTitle", str(*page, "title")},
                                        {"missingTargetId", str(rel, "targetId")},
                                        {"missingTargetSlug", str(rel, "targetSlug")},
                                        {"relationType", str(rel, "relationType")},
                                        {"confidence", rel.value("confidence", Json(0))}});
    const TitleOrder order;
    // Being stable, the sort keeps the links of pages with equal titles in the order they were
    // found.
    std::stable_sort(dangling.begin(), dangling.end(), [&](const Json& a, const Json& b) {
        return order.less(a["sourceTitle"].get<std::string>(), b["sourceTitle"].get<std::string>());
    });

    // Near-duplicates: links join groups transitively.
    std::vector<std::string> slugs;
    // Adds one slug for every live page, even an empty one. Skipping any would shift the
    // positions, and live[member] below would pick the wrong page.
    for (const Json* page : live)
        slugs.push_back(str(*page, "slug"));
    Json duplicates = Json::array();
    for (const auto& group : findNearDuplicates(slugs, LintConfig::DUPLICATE_SIMILARITY)) {
        Json pages = Json::array();
        for (const size_t member : group.members) {
            const Json& page = *live[member];
            pages.push_back(Json{
                {"pageId", str(page, "id")}, {"slug", str(page, "slug")}, {"title", str(page, "title")}});
        }
        duplicates.push_back(Json{{"similarity", group.best}, {"pages", std::move(pages)}});
    }
    std::stable_sort(duplicates.begin(), duplicates.end(), [](const Json& a, const Json& b) {
        return a["similarity"].get<double>() > b["similarity"].get<double>();
    });

    // Duplicates weigh in per group, not per page, so three similar pages in one group count once.
    // The sizes must be read here, before the arrays are moved into the report.
    const long long penalty = LintConfig::WEIGHT_ORPHAN * static_cast<long long>(orphans.size()) +
                              LintConfig::WEIGHT_DANGLING * static_cast<long long>(dangling.size()) +
                              LintConfig::WEIGHT_STALE * static_cast<long long>(stale.size()) +
                              LintConfig::WEIGHT_DUPLICATE * static_cast<long long>(duplicates.size());
    Json report = Json::object();
    report["generatedAt"] = timestamp::format(now);
    report["totalPages"] = live.size();
    report["totalRelations"] = totalRelations;
    report["totalUnresolved"] = totalUnresolved;
    report["totalPending"] = totalPending;
    report["issues"] = Json{{"orphans", std::move(orphans)},
                            {"dangling", std::move(dangling)},
                            {"stale", std::move(stale)},
                            {"duplicates", std::move(duplicates)}};
    // Starts from 100 and stops at 0: a penalty of 30 gives 70, and one of 130 gives 0 instead of
    // -30.
    report["healthScore"] = std::max(0LL, 100 - penalty);
    return report;
}

// Supplies the stored pages and the current time; the checks in lintPages use only page fields and
// links, so the page content is not loaded.
Json runLint(const library::LibraryContext& library) {
    return lintPages(library::readAllPagesWithoutContent(library), timestamp::Clock::now());
}

} // namespace brimvale::ai
