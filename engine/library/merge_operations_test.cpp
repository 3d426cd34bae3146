// SPDX-License-Identifier: MIT
#include "library/merge_operations.h"

#include "library/entry_store.h"
#include "library/file_layer.h"
#include "library/manifest.h"
#include "support/errors.h"
#include "support/event_bus.h"
#include "support/timestamp.h"
#include "testing/temp_dir.h"

#include <gtest/gtest.h>

#include <chrono>

namespace brimvale::library {
namespace {

using json::Json;

// Checks merging and splitting against real files in a temporary library, reading the records back
// from disk as well as looking at the returned results. The fixture subscribes to the change event
// and gathers its details, so a test can count and compare them. Entries are created through the
// store, which keeps the manifest in step, and then have their text overwritten directly on disk.
// The tests cover a full merge and split, the wording of the block, refused merges, and how merged
// material fares when the trash is cleaned or emptied.
class MergeTest : public ::testing::Test {
  protected:
    void SetUp() override {
        m_unsubscribe = events.subscribe(
            "pages-changed", [this](const std::string&, const Json& detail) { changes.push_back(detail); });
    }
    // The subscription captures this, so it has to end before the fixture is destroyed.
    void TearDown() override { m_unsubscribe(); }

    // Entries made through the store, then given the exact text a test needs.
    Json entry(const std::string& id, const std::string& title, const std::string& text,
               const std::optional<std::string>& sourceUrl = std::nullopt) {
        Json input = Json{{"id", id}, {"html", "<p>body</p>"}, {"title", title}};
        if (sourceUrl) input["sourceUrl"] = *sourceUrl;
        Json page = createPage(library, input);
        page["content"]["text"] = text;
        // Writing the file directly changes no counter and sends no event. The returned record
        // equals the stored one, so tests can compare against it later.
        fsWriteText(path("pages", id), json::toText(page));
        return page;
    }
    std::string path(const std::string& folder, const std::string& id) const {
        return library.path + "/" + folder + "/" + id + ".json";
    }
    // A missing or unparsable record makes value() throw, which fails the test at that point.
    Json stored(const std::string& folder, const std::string& id) {
        return json::parse(fsReadText(path(folder, id)).value()).value();
    }
    // Returns the first relation to the target whatever its type. The pointer leads into page,
    // which must outlive it, and is null when there is no match.
    static const Json* relationTo(const Json& page, const std::string& targetId) {
        for (const auto& r : page["outgoingRelations"])
            if (r["targetId"] == targetId) return &r;
        return nullptr;
    }

    // The order matters: library is built from dir's path and the address of events, so both are
    // declared before it and destroyed after it.
    testing::TempDir dir;
    EventBus events;
    LibraryContext library{dir.path() + "/library", "", &events};
    std::vector<Json> changes;

  private:
    EventBus::Unsubscribe m_unsubscribe;
};

TEST_F(MergeTest, MergesAndSplitsBackExactly) {
    const Json source = entry("s", "Source 页", "a\nb");
    const Json target = entry("t", "Target", "x  ");
    const Json before = loadManifest(library);
    std::vector<std::string> stages;
    // Drops the events from creating the two entries, so the check for exactly one event below
    // sees the merge alone.
    changes.clear();

    const auto merged = mergePageInto(library, "s", "t", std::string("same topic"),
                                      [&](const std::string& s) { stages.push_back(s); });

    EXPECT_EQ(stages, (std::vector<std::string>{"preparing", "merging", "archiving"}));
    const Json t = stored("pages", "t");
    // The time cannot be known in advance, so it is taken from the stored link, and the expected
    // date is derived from it in the same way as in buildMergeBlock.
    const std::string mergedAt = t["mergedFrom"][0]["mergedAt"];
    std::string date = mergedAt.substr(0, 10);
    std::replace(date.begin(), date.end(), '-', '/');
    // The target's "x  " has lost its trailing spaces, the source's two lines became two numbered
    // points, and the slug's non-ASCII character is percent-encoded by its UTF-8 bytes.
    EXPECT_EQ(t["content"]["text"], "x\n\n--- BEGIN-MERGED-FROM: s ---\n"
                                    "[合并来源] Source 页  ·  " +
                                        date +
                                        "\n"
                                        "  1. a\n"
                                        "  2. b\n"
                                        "查看被合并的原文： /entry/source-%E9%A1%B5\n"
                                        "--- END-MERGED-FROM: s ---");
    // A merge rewrites only the text inside content, so the document beside it must be unchanged.
    EXPECT_EQ(t["content"]["delta"], target["content"]["delta"]);
    EXPECT_EQ(t["version"], 2);
    EXPECT_EQ(t["updatedAt"], mergedAt);
    // Comparing the whole object also catches an extra or missing key.
    EXPECT_EQ(t["mergedFrom"][0], (Json{{"relationId", merged.relationId},
                                        {"sourceId", "s"},
                                        {"sourceSlug", "source-页"},
                                        {"sourceTitle", "Source 页"},
                                        {"mergedAt", mergedAt},
                                        {"reason", "same topic"}}));

    EXPECT_FALSE(fsExists(path("pages", "s")));
    const Json s = stored("trash", "s");
    EXPECT_TRUE(s.contains("deletedAt"));
    EXPECT_EQ(s["version"], 2); // the link must travel; not an edit, so updatedAt stays
    EXPECT_EQ(s["updatedAt"], source["updatedAt"]);
    // The source's link names the target in its sourceId, since a link describes the other side.
    EXPECT_EQ(s["mergedInto"][0]["sourceId"], "t");
    EXPECT_EQ(s["mergedInto"][0]["relationId"], merged.relationId);
    EXPECT_EQ(merged.source, s);
    EXPECT_EQ(merged.target, t);

    const Json afterMerge = loadManifest(library);
    // Of two live pages one moved, so 2 and 0 become 1 and 1.
    EXPECT_EQ(afterMerge["pageCount"], 1);
    EXPECT_EQ(afterMerge["trashCount"], 1);
    EXPECT_EQ(afterMerge["relationCount"], before["relationCount"].get<int>() + 2);
    // The source is the only deletion, so its date is the oldest.
    EXPECT_EQ(afterMerge["trashOldestAt"], s["deletedAt"]);
    ASSERT_EQ(changes.size(), 1u);
    EXPECT_EQ(changes[0], (Json{{"reason", "merged"}, {"pageId", "s"}}));

    const auto split = splitPageFromMerge(library, merged.relationId);

    EXPECT_FALSE(fsExists(path("trash", "s")));
    const Json back = stored("pages", "s");
    EXPECT_FALSE(back.contains("deletedAt"));
    // Removing the last link leaves an empty array, not a missing key.
    EXPECT_EQ(back["mergedInto"], Json::array());
    EXPECT_EQ(back["version"], 3); // a new version, so no older recycle-bin copy wins a sync
    // The timestamps are text in one fixed format, so comparing strings compares times.
    EXPECT_GT(back["updatedAt"].get<std::string>(), source["updatedAt"].get<std::string>());
    const Json main = stored("pages", "t");
    // The two trailing spaces of the original text do not come back, because the merge trimmed
    // them before adding the block.
    EXPECT_EQ(main["content"]["text"], "x");
    EXPECT_EQ(main["mergedFrom"], Json::array());
    EXPECT_EQ(main["version"], 3);
    // ASSERT ends the test here when there is no relation, before the lines below would
    // dereference a null pointer.
    ASSERT_TRUE(relationTo(back, "t"));
    EXPECT_EQ((*relationTo(back, "t"))["confidence"], 0.9);
    EXPECT_EQ((*relationTo(back, "t"))["reason"], "由合并关系拆出，两页共享同一主题");
    EXPECT_EQ((*relationTo(back, "t"))["relationType"], "related");
    ASSERT_TRUE(relationTo(main, "s"));
    EXPECT_EQ((*relationTo(main, "s"))["confidence"], 0.81);
    EXPECT_EQ((*relationTo(main, "s"))["status"], "auto");
    EXPECT_EQ(split.source, back);
    EXPECT_EQ(split.main, main);

    const Json afterSplit = loadManifest(library);
    EXPECT_EQ(afterSplit["pageCount"], 2);
    EXPECT_EQ(afterSplit["trashCount"], 0);
    // The trash count is back at 0, so bumpManifest removes the date instead of leaving a stale
    // one.
    EXPECT_FALSE(afterSplit.contains("trashOldestAt"));
    // The split removed both links, yet the total stays, because it is never lowered for them.
    EXPECT_EQ(afterSplit["relationCount"], afterMerge["relationCount"]);
    EXPECT_EQ(changes.back(), (Json{{"reason", "updated"}, {"pageId", "s"}}));

    // A second split of the same merge finds nothing.
    EXPECT_THROW(splitPageFromMerge(library, merged.relationId), Error);
}

TEST_F(MergeTest, WritesTheSourceAddressAndAnEmptyPointLine) {
    // Calling the builder directly allows a fixed date and a slug with a space and a slash, which
    // must come out as %20 and %2F to stay one path segment.
    const Json source = Json{{"id", "s1"}, {"title", "T"}, {"slug", "a b/c"}, {"sourceUrl", "https://e.x/p"}};
    EXPECT_EQ(buildMergeBlock(source, {}, "2025-03-01T08:15:30.123Z"), "--- BEGIN-MERGED-FROM: s1 ---\n"
                                                                       "[合并来源] T  ·  2025/03/01\n"
                                                                       "\n"
                                                                       "查看被合并的原文： /entry/a%20b%2Fc\n"
                                                                       "原始来源： https://e.x/p\n"
                                                                       "--- END-MERGED-FROM: s1 ---");
    entry("s", "Only", "");
    // This target has only white space, which trims to nothing, so no blank line may come before
    // the block.
    entry("t", "", " \n ");
    mergePageInto(library, "s", "t", std::nullopt);
    const std::string text = stored("pages", "t")["content"]["text"];
    // rfind with position 0 can match only at the start, so a result of 0 means the text begins
    // with the marker.
    EXPECT_EQ(text.rfind("--- BEGIN-MERGED-FROM: s ---", 0), 0u); // an empty target holds the block alone
    EXPECT_FALSE(stored("pages", "t")["mergedFrom"][0].contains("reason"));
}

TEST_F(MergeTest, RefusesBadMergesBeforeWriting) {
    entry("s", "S", "s");
    entry("t", "T", "t");
    // The raw text is kept so that the last comparison notices any rewrite, even one that changes
    // only the version.
    const std::string targetBefore = fsReadText(path("pages", "t")).value();
    // Returns a fixed text when nothing is thrown, so a merge that wrongly succeeds shows up as a
    // plain mismatch.
    const auto message = [&](const std::string& from, const std::string& to) {
        try {
            mergePageInto(library, from, to, std::nullopt);
        } catch (const Error& error) {
            return std::string(error.what());
        }
        return std::string("no error");
    };
    EXPECT_EQ(message("s", "s"), "不能合并到自己");
    EXPECT_EQ(message("nope", "t"), "Source page not found: nope");
    EXPECT_EQ(message("s", "nope"), "Target page not found: nope");
    // The record stays in the pages folder but carries deletedAt, which shows that the refusal
    // goes by the field and not by the folder.
    Json deleted = stored("pages", "s");
    deleted["deletedAt"] = "2025-01-01T00:00:00.000Z";
    fsWriteText(path("pages", "s"), json::toText(deleted));
    EXPECT_EQ(message("s", "t"), "Source page 已在 trash,无法合并");
    // This id is refused by pageFilePath while the paths are built, so the exception type differs
    // from the other refusals.
    EXPECT_THROW(mergePageInto(library, "../s", "t", std::nullopt), InvalidArgument);
    EXPECT_EQ(fsReadText(path("pages", "t")).value(), targetBefore);

    try {
        splitPageFromMerge(library, "unknown");
        FAIL();
    } catch (const Error& error) {
        EXPECT_STREQ(error.what(), "找不到这条合并关系");
    }
}

TEST_F(MergeTest, KeepsMergedMaterialPastTheThirtyDays) {
    entry("s", "S", "s");
    entry("t", "T", "t");
    entry("plain", "Plain", "p");
    const auto merged = mergePageInto(library, "s", "t", std::nullopt);
    softDeletePage(library, Json{{"id", "plain"}});
    // Forty days is past the thirty-day limit, so age alone would make both records due for
    // removal.
    const std::string longAgo = timestamp::format(timestamp::Clock::now() - std::chrono::hours(24 * 40));
    for (const char* id : {"s", "plain"}) {
        Json record = stored("trash", id);
        record["deletedAt"] = longAgo;
        fsWriteText(path("trash", id), json::toText(record));
    }

    // Both are equally old, so the count of 1 shows that only the entry without a merge link was
    // removed.
    EXPECT_EQ(cleanupExpiredTrash(library), 1);
    EXPECT_TRUE(fsExists(path("trash", "s")));
    EXPECT_FALSE(fsExists(path("trash", "plain")));
    // The kept source is the only deletion left, so its date becomes the oldest in the manifest.
    EXPECT_EQ(loadManifest(library)["trashOldestAt"], longAgo);

    // Emptying the recycle bin by hand still removes it; a split then fails.
    emptyTrash(library);
    EXPECT_FALSE(fsExists(path("trash", "s")));
    try {
        // The target still holds its link, so the main entry is found and only the source is
        // missing. That gives a different message from an unknown relation.
        splitPageFromMerge(library, merged.relationId);
        FAIL();
    } catch (const Error& error) {
        EXPECT_STREQ(error.what(), "找不到被合并的源 page");
    }
}

} // namespace
} // namespace brimvale::library
