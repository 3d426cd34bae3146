// SPDX-License-Identifier: MIT
#include "library/entry_store.h"

#include "library/file_layer.h"
#include "library/library_files.h"
#include "library/manifest.h"
#include "support/errors.h"
#include "support/event_bus.h"
#include "support/timestamp.h"
#include "testing/small_stack.h"
#include "testing/temp_dir.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <thread>

namespace brimvale::library {
namespace {

using json::Json;

// GoogleTest builds a fresh fixture for each test, so each one starts with its own temporary
// directory, event bus and empty list of recorded events. Tests act through the store functions
// and then look at the files on disk, at the manifest or at the recorded events.
class EntryStoreTest : public ::testing::Test {
  protected:
    void SetUp() override {
        // The callback captures this and appends to changes, so the subscription must not outlive
        // the fixture. That is why the returned function is kept and called in TearDown.
        m_unsubscribe = events.subscribe(
            "pages-changed", [this](const std::string&, const Json& detail) { changes.push_back(detail); });
    }
    void TearDown() override { m_unsubscribe(); }

    // The title inside llmResponse is deliberately empty, so the record takes its title from the
    // top-level field. The type "note" and the tag "t" are fixed here, and later tests rely on
    // them when they check that an update left types or tags alone.
    Json create(const std::string& id, const std::string& title, const std::string& html = "<p>Body</p>") {
        return createPage(library,
                          Json{{"id", id},
                               {"html", html},
                               {"title", title},
                               {"llmResponse", {{"title", ""}, {"pageTypes", {"note"}}, {"tags", {"t"}}}}});
    }
    std::string file(const std::string& name) const { return library.path + "/" + name; }
    // Parsed from disk on each call, so a check sees what the store has persisted and not a value
    // cached by the test.
    Json manifest() { return json::parse(fsReadText(file("manifest.json")).value()).value(); }
    // Gathers the counters in one object so that a single comparison covers all three. A missing
    // trashOldestAt is turned into null, which is how the tests express an empty recycle bin.
    Json counters() {
        const Json m = manifest();
        return Json{{"pages", m["pageCount"]},
                    {"trash", m["trashCount"]},
                    {"oldest", m.contains("trashOldestAt") ? m["trashOldestAt"] : Json(nullptr)}};
    }
    // extraMinutes moves the time further into the past: daysAgo(30, 1) is thirty days and one
    // minute ago, just beyond a thirty-day boundary.
    static std::string daysAgo(int days, int extraMinutes = 0) {
        return timestamp::format(timestamp::Clock::now() - std::chrono::hours(24) * days -
                                 std::chrono::minutes(extraMinutes));
    }

    // Declaration order matters: library is initialised from dir.path() and the address of events,
    // so both must be declared before it. Destruction runs in reverse, so they also outlive it.
    testing::TempDir dir;
    EventBus events;
    LibraryContext library{dir.path() + "/library", "u1", &events};
    std::vector<Json> changes;

  private:
    EventBus::Unsubscribe m_unsubscribe;
};

// Pins the stored form of a new record, from input that needs normalising: the title is trimmed,
// the unknown type "bogus" is dropped while "tutorial" stays, and relatedTopics is stored as
// related. The entity &amp; is decoded in the delta but stays escaped in the plain text.
TEST_F(EntryStoreTest, CreatesTheExactRecordAndFindsItBySlug) {
    const Json page = createPage(library, Json{{"id", "p1"},
                                               {"html", "<h1>Hi &amp; you</h1><p>x <b>y</b></p>"},
                                               {"llmResponse",
                                                {{"title", " Hello, World! "},
                                                 {"pageTypes", {"bogus", "tutorial"}},
                                                 {"tags", {"a", "b"}},
                                                 {"relatedTopics", {{{"slug", "s"}, {"title", "S"}}}}}},
                                               {"groupId", nullptr}});
    // The creation time can't be known in advance, so it is taken from the returned record. Using
    // it for both fields below also proves that createdAt and updatedAt start out identical.
    const std::string now = page["createdAt"];
    // This compares the whole file as text, so key order, two-space indentation and the absence of
    // a final newline are part of the expectation. Adding or reordering a field in the store means
    // changing this string.
    EXPECT_EQ(
        fsReadText(file("pages/p1.json")).value(),
        "{\n  \"schemaVersion\": 2,\n  \"id\": \"p1\",\n  \"slug\": \"hello-world\",\n"
        "  \"title\": \"Hello, World!\",\n  \"pageTypes\": [\n    \"tutorial\"\n  ],\n"
        "  \"content\": {\n    \"delta\": {\n      \"ops\": [\n"
        "        {\n          \"insert\": \"Hi & you\\n\",\n          \"attributes\": {\n"
        "            \"header\": 1\n          }\n        },\n"
        "        {\n          \"insert\": \"x \"\n        },\n"
        "        {\n          \"insert\": \"y\",\n          \"attributes\": {\n            \"bold\": true\n"
        "          }\n        },\n        {\n          \"insert\": \"\\n\"\n        }\n      ]\n    },\n"
        "    \"text\": \"Hi &amp; you x y\"\n  },\n"
        "  \"tags\": [\n    \"a\",\n    \"b\"\n  ],\n"
        "  \"related\": [\n    {\n      \"slug\": \"s\",\n      \"title\": \"S\"\n    }\n  ],\n"
        "  \"mergedFrom\": [],\n  \"mergedInto\": [],\n  \"groupId\": null,\n"
        "  \"createdAt\": \"" +
            now + "\",\n  \"updatedAt\": \"" + now + "\",\n  \"version\": 1\n}");
    EXPECT_EQ(readPageBySlug(library, "hello-world").value()["id"], "p1");
    EXPECT_EQ(findPageBySlug(library, "hello-world").value()["preview"], "Hi &amp; you x y");
    EXPECT_FALSE(readPageBySlug(library, "nope").has_value());
    // ASSERT ends the test here when the count is wrong, so changes[0] is never read from an empty
    // vector.
    ASSERT_EQ(changes.size(), 1u);
    EXPECT_EQ(changes[0], (Json{{"reason", "created"}, {"pageId", "p1"}}));
}

// The first holder of a slug gets it bare and numbering starts at 2, so three equal titles give
// hello-world, hello-world-2 and hello-world-3.
TEST_F(EntryStoreTest, GivesRepeatedTitlesNumberedSlugs) {
    EXPECT_EQ(create("a", "Hello, World!")["slug"], "hello-world");
    EXPECT_EQ(create("b", "Hello, World!")["slug"], "hello-world-2");
    EXPECT_EQ(create("c", "Hello, World!")["slug"], "hello-world-3");
    // A blank title and a response without types still give a usable record: the title falls back
    // to a placeholder and pageTypes to "concept".
    EXPECT_EQ(
        createPage(library, Json{{"id", "d"}, {"html", ""}, {"llmResponse", {{"title", " "}}}})["title"],
        "未命名");
    EXPECT_EQ(readPageById(library, "d").value()["pageTypes"], Json::array({"concept"}));
}

// Follows pageCount, trashCount and trashOldestAt through each kind of move. The oldest time has
// to be worked out again when the oldest entry leaves, and has to disappear when the bin becomes
// empty.
TEST_F(EntryStoreTest, WalksTheManifestCountersThroughTheRecycleBin) {
    create("a", "A");
    create("b", "B");
    EXPECT_EQ(counters(), (Json{{"pages", 2}, {"trash", 0}, {"oldest", nullptr}}));
    softDeletePage(library, Json{{"id", "a"}});
    const std::string deletedA = readTrashPageById(library, "a").value()["deletedAt"];
    EXPECT_EQ(counters(), (Json{{"pages", 1}, {"trash", 1}, {"oldest", deletedA}}));
    // Timestamps have millisecond resolution. Without the pause both entries could get the same
    // deletedAt, and the checks could not tell which one the manifest holds as oldest.
    std::this_thread::sleep_for(std::chrono::milliseconds(3));
    softDeletePage(library, Json{{"id", "b"}});
    EXPECT_EQ(counters(), (Json{{"pages", 0}, {"trash", 2}, {"oldest", deletedA}}));
    // Takes the oldest entry out of the bin, so trashOldestAt must move on from a's time to b's.
    restorePage(library, readTrashPageById(library, "a").value());
    const std::string deletedB = readTrashPageById(library, "b").value()["deletedAt"];
    EXPECT_EQ(counters(), (Json{{"pages", 1}, {"trash", 1}, {"oldest", deletedB}}));
    purgePage(library, "b");
    EXPECT_EQ(counters(), (Json{{"pages", 1}, {"trash", 0}, {"oldest", nullptr}}));
    purgePage(library, "b"); // not there: nothing lowered
    // Fills the bin with two entries again, so that emptyTrash has to lower the count by more than
    // one.
    softDeletePage(library, Json{{"id", "a"}});
    create("c", "C");
    softDeletePage(library, Json{{"id", "c"}});
    EXPECT_EQ(counters()["trash"], 2);
    emptyTrash(library);
    EXPECT_EQ(counters(), (Json{{"pages", 0}, {"trash", 0}, {"oldest", nullptr}}));
    // Creating over an existing id replaces the file without counting twice.
    create("d", "D");
    create("d", "D again");
    EXPECT_EQ(counters()["pages"], 1);

    std::vector<std::string> reasons;
    for (const auto& c : changes)
        reasons.push_back(c["reason"]);
    // Purging an absent entry still announces "purged", hence two in a row, while emptying a bin
    // of two entries sends a single "trash-emptied". Creating over an existing id is reported as
    // "created" again.
    EXPECT_EQ(reasons, (std::vector<std::string>{"created", "created", "soft-deleted", "soft-deleted",
                                                 "restored", "purged", "purged", "soft-deleted", "created",
                                                 "soft-deleted", "trash-emptied", "created", "created"}));
}

// recountManifest must derive the counters from the directories and ignore what the manifest
// claims.
TEST_F(EntryStoreTest, ARecountFindsWhatChangedBehindTheManifest) {
    create("a", "A");
    create("b", "B");
    softDeletePage(library, Json{{"id", "b"}});
    // Another program adds an older recycle-bin record, a crash leftover and
    // an unparsable record, and the manifest's counters are off.
    fsWriteText(file("trash/old.json"), R"({"id":"old","deletedAt":"2020-01-01T00:00:00.000Z"})");
    fsWriteText(file("trash/bad.json"), "{");
    fsWriteText(file("pages/a.json.tmp-1"), "partial");
    Json m = manifest();
    m["pageCount"] = 7;
    m["trashCount"] = 0;
    m.erase("trashOldestAt");
    fsWriteText(file("manifest.json"), json::toText(m));
    recountManifest(library);
    // The one page is a.json; the leftover ending in .tmp-1 is not counted. The three in the bin
    // are b, old and bad: an unparsable record counts as an entry but has no time to offer for the
    // oldest.
    EXPECT_EQ(counters(), (Json{{"pages", 1}, {"trash", 3}, {"oldest", "2020-01-01T00:00:00.000Z"}}));
    // With the 2020 record gone, b is the only entry left with a readable deletedAt, so the second
    // recount must fall back to it.
    fsRemove(file("trash/old.json"));
    recountManifest(library);
    EXPECT_EQ(counters()["oldest"], readTrashPageById(library, "b").value()["deletedAt"]);
}

// Also covers the optional edits passed to restorePage: a valid title replaces the stored one,
// whereas a type list with nothing valid in it leaves "note" in place. This restore raises the
// version from 1 to 2.
TEST_F(EntryStoreTest, RestoreOfTheOnlyEntryClearsTrashOldestAt) {
    create("a", "A");
    softDeletePage(library, Json{{"id", "a"}});
    const Json restored =
        restorePage(library, readTrashPageById(library, "a").value(),
                    Json{{"title", "New"}, {"pageTypes", {"bogus"}}, {"relatedTopics", Json::array()}});
    EXPECT_EQ(counters(), (Json{{"pages", 1}, {"trash", 0}, {"oldest", nullptr}}));
    EXPECT_EQ(restored["title"], "New");
    EXPECT_EQ(restored["pageTypes"], Json::array({"note"}));
    EXPECT_EQ(restored["version"], 2);
    EXPECT_FALSE(restored.contains("deletedAt"));
    EXPECT_FALSE(fsExists(file("trash/a.json")));
}

// A caller may hold an outdated copy of the page. Only its id should count, because moving the
// copy itself to the bin would lose the newer text.
TEST_F(EntryStoreTest, SoftDeleteMovesTheStoredRecordNotTheCallersCopy) {
    const Json stale = create("a", "Old");
    const Json fresh = updatePage(
        library, Json{{"id", "a"}, {"title", "Old"}, {"delta", {{"ops", {{{"insert", "newer text\n"}}}}}}});
    softDeletePage(library, stale);
    const Json trashed = readTrashPageById(library, "a").value();
    EXPECT_EQ(trashed["content"]["text"], "newer text");
    // Deletion changes neither updatedAt nor version: the version is 2 from the update alone.
    EXPECT_EQ(trashed["updatedAt"], fresh["updatedAt"]);
    EXPECT_EQ(trashed["version"], 2);
    EXPECT_FALSE(fsExists(file("pages/a.json")));
    EXPECT_THROW(softDeletePage(library, stale), Error); // no longer live
    // The listing of the bin shows the time of deletion as updatedAt, although the record itself
    // keeps its real updatedAt.
    EXPECT_EQ(listTrash(library)[0]["updatedAt"], trashed["deletedAt"]);
}

// Runs one entry through successive updates, each building on the last, so the order of the blocks
// matters for the slugs and the final version.
TEST_F(EntryStoreTest, UpdatesTitleSlugContentAndTags) {
    create("a", "A");
    create("x", "B");
    softDeletePage(library, Json{{"id", "x"}});
    Json page =
        updatePage(library, Json{{"id", "a"}, {"title", "B"}, {"delta", {{"ops", {{{"insert", "z\n"}}}}}}});
    EXPECT_EQ(page["slug"], "b"); // a recycle-bin entry does not reserve its slug
    EXPECT_EQ(page["tags"], Json::array({"t"}));
    // Passes the stored delta back unchanged, so only the title and the tags differ from the
    // previous save.
    page = updatePage(
        library, Json{{"id", "a"}, {"title", "A"}, {"tags", {"n"}}, {"delta", page["content"]["delta"]}});
    EXPECT_EQ(page["slug"], "a");
    EXPECT_EQ(page["tags"], Json::array({"n"}));
    // A blank title and an unknown type are both ignored, so "A" and "note" survive, while the
    // valid tags in llmResponse still replace the old ones.
    page = updatePage(library, Json{{"id", "a"},
                                    {"title", " "},
                                    {"llmResponse", {{"pageTypes", {"bogus"}}, {"tags", {"m"}}}},
                                    {"delta", page["content"]["delta"]}});
    EXPECT_EQ(page["title"], "A");
    EXPECT_EQ(page["pageTypes"], Json::array({"note"}));
    EXPECT_EQ(page["tags"], Json::array({"m"}));
    // Creation gives version 1 and each of the three updates so far adds one.
    EXPECT_EQ(page["version"], 4);
    page = updatePage(library, Json{{"id", "a"}, {"title", "Renamed"}}); // no document: the body stays
    EXPECT_EQ(page["content"]["text"], "z");
    EXPECT_EQ(page["slug"], "renamed");
    // Written as try and catch because the message is checked too; ADD_FAILURE makes the test fail
    // if nothing is thrown.
    try {
        updatePage(library, Json{{"id", "missing"}, {"title", "t"}});
        ADD_FAILURE();
    } catch (const Error& error) {
        EXPECT_STREQ(error.what(), "Page not found: missing");
    }
    // A failed update must not create the record it could not find.
    EXPECT_FALSE(fsExists(file("pages/missing.json")));
}

// An editor that opened version 1 must not save over a version 2 written
// elsewhere meanwhile (a group move, a merge, another window).
TEST_F(EntryStoreTest, RefusesASaveOverANewerVersion) {
    create("a", "A");
    // The last argument is the version the caller believes is stored. It matches the 1 set by
    // create, so the save goes through and returns 2.
    EXPECT_EQ(updatePage(library, Json{{"id", "a"}, {"title", "B"}}, 1)["version"], 2);
    const std::string before = fsReadText(file("pages/a.json")).value();
    changes.clear();
    // The stored version is 2, so one value lies below it and one above. Both must be refused: the
    // versions have to be equal, and a higher number does not win.
    for (const double stale : {1.0, 3.0}) {
        try {
            updatePage(library, Json{{"id", "a"}, {"title", "Lost"}}, stale);
            ADD_FAILURE() << stale;
        } catch (const Error& error) {
            EXPECT_EQ(error.name(), "VersionConflict");
            EXPECT_STREQ(error.what(), "档案已在别处修改，请重新打开后再保存");
        }
    }
    // A refused save leaves the file byte for byte as it was and sends no event.
    EXPECT_EQ(fsReadText(file("pages/a.json")).value(), before);
    EXPECT_TRUE(changes.empty());
    EXPECT_EQ(updatePage(library, Json{{"id", "a"}, {"title", "C"}})["version"], 3); // no check asked
}

// The old record has no schemaVersion. Listing must leave the file alone, while a read by id fills
// in the missing fields and writes the result back.
TEST_F(EntryStoreTest, UpgradesOldRecordsWhenReadById) {
    const std::string old =
        R"({"id":"o","slug":"o","title":"Old","content":{"delta":{"ops":[{"insert":"x\n"}]},"text":"x"}})";
    fsWriteText(file("pages/o.json"), old);
    EXPECT_EQ(listPages(library).size(), 1u);
    EXPECT_EQ(fsReadText(file("pages/o.json")).value(), old); // listing does not rewrite
    const Json page = readPageById(library, "o").value();
    const Json stored = json::parse(fsReadText(file("pages/o.json")).value()).value();
    // What the caller receives and what was written back must be the same record.
    EXPECT_EQ(stored, page);
    EXPECT_EQ(stored["schemaVersion"], 2);
    EXPECT_EQ(stored["outgoingRelations"], Json::array());
    const std::string upgraded = fsReadText(file("pages/o.json")).value();
    // A second read finds a current record and must leave its text unchanged; otherwise each read
    // would alter the file.
    readPageById(library, "o");
    EXPECT_EQ(fsReadText(file("pages/o.json")).value(), upgraded);
}

// The stored text holds a merge marker and merged text that the document lacks. The record already
// has schemaVersion 2, so the repair can't depend on an old version number.
TEST_F(EntryStoreTest, PreviewsLegacyMergeTextFromTheDocument) {
    const std::string legacy =
        R"({"schemaVersion":2,"id":"m","slug":"m","content":{"delta":{"ops":[{"insert":"Kept "},
        {"insert":{"image":"media/a.png"}},{"insert":"text\n"}]},"text":"Kept text<!-- BEGIN-MERGED-FROM: x -->merged"}})";
    fsWriteText(file("pages/m.json"), legacy);
    // The two spaces are intended: one ends "Kept " and the other stands in for the image between
    // the two text inserts.
    EXPECT_EQ(listPages(library)[0]["preview"], "Kept  text");
    EXPECT_EQ(fsReadText(file("pages/m.json")).value(), legacy);
    EXPECT_EQ(readPageById(library, "m").value()["content"]["text"], "Kept  text");
    EXPECT_NE(fsReadText(file("pages/m.json")).value(), legacy); // repaired on read by id
}

// Covers three cases: one entry a minute past thirty days, one at twenty-nine days, and one
// without deletedAt. The last has no age to judge, so it is kept and still counts as being in the
// bin.
TEST_F(EntryStoreTest, CleanupPurgesOnlyExpiredEntriesWithoutAnEvent) {
    const std::string oldDeletedAt = daysAgo(30, 1);
    // Spelling out the type of the first element lets the compiler deduce it for the braced
    // elements that follow.
    for (const auto& [id, deletedAt] :
         {std::pair<std::string, std::string>{"old", oldDeletedAt}, {"recent", daysAgo(29)}, {"unset", ""}}) {
        Json record = {{"schemaVersion", 2}, {"id", id}, {"slug", id}};
        if (!deletedAt.empty()) record["deletedAt"] = deletedAt;
        fsWriteText(file("trash/" + id + ".json"), json::toText(record));
    }
    // The records were written straight to disk, so the manifest must be rebuilt before its
    // counters mean anything. Clearing changes afterwards leaves only events from the cleanup
    // itself.
    rebuildManifest(library);
    changes.clear();
    EXPECT_EQ(cleanupExpiredTrash(library), 1);
    EXPECT_TRUE(changes.empty());
    EXPECT_FALSE(fsExists(file("trash/old.json")));
    EXPECT_TRUE(fsExists(file("trash/recent.json")));
    EXPECT_EQ(counters()["trash"], 2);
    // The oldest entry was the one purged, so trashOldestAt must advance to the next one that has
    // a time.
    EXPECT_EQ(manifest()["trashOldestAt"], readTrashPageById(library, "recent").value()["deletedAt"]);
    const auto tombstones = readTombstones(library);
    ASSERT_EQ(tombstones.size(), 1u);
    EXPECT_EQ(tombstones[0].id, "old");
    // Stamped with the entry's deletion, so a later restore elsewhere wins.
    EXPECT_EQ(tombstones[0].deletedAt, oldDeletedAt);
    EXPECT_EQ(cleanupExpiredTrash(library), 0);
}

// A purge the user asks for is a new decision: it carries its own time.
TEST_F(EntryStoreTest, UserPurgesStampTheirOwnTime) {
    const std::string longAgo = "2026-01-01T00:00:00.000Z";
    for (const char* id : {"a", "b"})
        fsWriteText(file(std::string("trash/") + id + ".json"),
                    json::toText(Json{{"id", id}, {"slug", id}, {"deletedAt", longAgo}}));
    // Taken before the first purge as a lower bound. Timestamps of this fixed-width form sort as
    // text in time order, and EXPECT_GE allows for a purge within the same millisecond.
    const std::string before = timestamp::now();
    purgePage(library, "a");
    emptyTrash(library);
    const auto tombstones = readTombstones(library);
    // One tombstone comes from purging a single entry and the other from emptying the bin, so both
    // routes are checked.
    ASSERT_EQ(tombstones.size(), 2u);
    for (const auto& tombstone : tombstones)
        EXPECT_GE(tombstone.deletedAt, before) << tombstone.id;
}

// A record that cannot be read is not the same as no record: a read by id
// fails with the reason instead of answering "not found", while lists go on
// showing every other entry.
TEST_F(EntryStoreTest, AnUnreadableRecordIsReportedNotMissing) {
    create("11111111-1111-4111-8111-111111111111", "Kept");
    // A directory with the name of a record file exists but can't be read as a file, which causes
    // a read error without relying on file permissions.
    ensureDir(file("pages/22222222-2222-4222-8222-222222222222.json"));
    EXPECT_THROW(readPageById(library, "22222222-2222-4222-8222-222222222222"), IoError);
    const Json pages = listPages(library);
    ASSERT_EQ(pages.size(), 1u);
    EXPECT_EQ(pages[0]["title"], "Kept");
    const auto found = findPageBySlug(library, "kept");
    ASSERT_TRUE(found);
    EXPECT_EQ((*found)["title"], "Kept");
}

// The record is well-formed JSON with 100,000 nested arrays. One such file must be skipped without
// hiding the other entries.
TEST_F(EntryStoreTest, ListsSkipRecordsNestedTooDeeply) {
    create("11111111-1111-4111-8111-111111111111", "Kept");
    fsWriteText(file("pages/22222222-2222-4222-8222-222222222222.json"),
                R"({"id":"22222222-2222-4222-8222-222222222222","slug":"deep","tags":)" +
                    std::string(100000, '[') + std::string(100000, ']') + "}");
    // Recursion that follows the nesting would exhaust a small stack quickly. An ASSERT inside the
    // lambda returns only from the lambda, which is enough here because nothing follows it.
    testing::runOnSmallStack([&] {
        const Json pages = listPages(library);
        ASSERT_EQ(pages.size(), 1u);
        EXPECT_EQ(pages[0]["title"], "Kept");
    });
}

// Puts the same id in both pages and trash. The live copy takes precedence, so neither purging the
// id nor emptying the bin may record it as deleted.
TEST_F(EntryStoreTest, PurgeWritesNoTombstoneForALiveEntry) {
    create("a", "A");
    fsWriteText(file("trash/a.json"), R"({"id":"a","slug":"a","deletedAt":"2026-01-01T00:00:00.000Z"})");
    EXPECT_EQ(listTrash(library).size(), 0u); // shown once, as the live entry
    EXPECT_EQ(readAllPages(library).size(), 1u);
    EXPECT_FALSE(readTrashPageBySlug(library, "a").has_value());
    purgePage(library, "a");
    emptyTrash(library);
    EXPECT_TRUE(readTombstones(library).empty());
    EXPECT_TRUE(readPageById(library, "a").has_value());
    // An id found nowhere leaves no tombstone either: there was nothing to delete.
    purgePage(library, "never-existed");
    EXPECT_TRUE(readTombstones(library).empty());
}

// A deleted entry does not reserve its slug, so "new" gets "x" and restoring "old" then leaves two
// live entries with that slug. Lookup by slug must choose between them.
TEST_F(EntryStoreTest, RestoredDuplicateSlugsResolveToTheNewestEntry) {
    create("old", "X");
    softDeletePage(library, Json{{"id", "old"}});
    EXPECT_EQ(create("new", "X")["slug"], "x");
    // Makes the restore measurably later than the creation of "new"; with equal times the newest
    // entry would be undecided.
    std::this_thread::sleep_for(std::chrono::milliseconds(3));
    restorePage(library, readTrashPageBySlug(library, "x").value());
    EXPECT_EQ(listPages(library).size(), 2u);
    EXPECT_EQ(readPageBySlug(library, "x").value()["id"], "old"); // restored last, so newest
}

// Ids become file names, so separators, "..", the empty string and an embedded null are refused by
// reading, creating, purging and deleting alike. The explicit length 3 keeps the null character,
// which would otherwise end the string at "a".
TEST_F(EntryStoreTest, RefusesIdsThatAreNotPlainFileNames) {
    for (const std::string& id :
         std::vector<std::string>{"../escape", "a/b", "a\\b", "..", "", std::string("a\0b", 3)}) {
        EXPECT_THROW(readPageById(library, id), InvalidArgument) << id;
        EXPECT_THROW(createPage(library, Json{{"id", id}, {"html", "x"}}), InvalidArgument) << id;
        EXPECT_THROW(purgePage(library, id), InvalidArgument) << id;
        EXPECT_THROW(softDeletePage(library, Json{{"id", id}}), InvalidArgument) << id;
    }
    EXPECT_FALSE(fsExists(dir.path() + "/escape.json"));
}

// Reference check for the test below: searches a value recursively for a string equal to wanted,
// among object keys as well as values. Equality is on the whole string, so "b/c" does not hold
// "b", and numbers, booleans and null never match.
bool holdsString(const Json& value, const std::string& wanted) {
    if (value.is_string()) return value.get_ref<const std::string&>() == wanted;
    if (value.is_object())
        for (const auto& [key, item] : value.items())
            if (key == wanted || holdsString(item, wanted)) return true;
    if (value.is_array())
        for (const auto& item : value)
            if (holdsString(item, wanted)) return true;
    return false;
}

// readPagesMentioning may return more records than needed but must not leave out one that holds a
// needle. The files cover escaped text, an unparsable live copy and ids present in both
// directories.
TEST_F(EntryStoreTest, ReadingRecordsThatMentionAStringKeepsEveryRecordThatHoldsIt) {
    const std::vector<std::pair<std::string, std::string>> files = {
        {"pages/a.json", R"({"id":"a","slug":"alpha","outgoingRelations":[{"targetId":"b"}]})"},
        {"pages/b.json", R"({"id":"b","slug":"beta"})"},
        {"pages/c.json", R"({"id":"c","slug":"gamma","title":"\u0062"})"}, // "b", escaped
        {"pages/d.json", "{"},                                             // unparsable live copy
        {"trash/d.json", R"({"id":"d","tags":["b"],"deletedAt":"2026-01-01T00:00:00.000Z"})"},
        {"pages/e.json", R"({"id":"e","slug":"epsilon"})"}, // hides its recycle-bin copy
        {"trash/e.json", R"({"id":"e","tags":["b"],"deletedAt":"2026-01-01T00:00:00.000Z"})"},
        {"trash/h.json", R"({"id":"h","groupId":"b/c","deletedAt":"2026-01-01T00:00:00.000Z"})"},
        {"pages/g.json", R"({"id":"g","slug":"zeta"})"},
    };
    for (const auto& [name, text] : files)
        fsWriteText(file(name), text);
    // The full read serves as the reference for both the content and the order of each filtered
    // read.
    const Json all = readAllPages(library);
    for (const std::vector<std::string>& needles :
         std::vector<std::vector<std::string>>{{"b"}, {"zeta", "epsilon"}, {"b/c"}, {"nowhere"}, {}}) {
        const Json some = readPagesMentioning(library, needles);
        // Walks both lists together: at advances only when the next filtered record has the
        // current id. A record passed over must not hold a needle. For {"zeta", "epsilon"}, for
        // example, g and e may not be missing.
        size_t at = 0;
        for (const Json& record : all) {
            // An empty list of needles filters nothing, so each record counts as holding one and
            // must be returned.
            const bool holds =
                needles.empty() || std::any_of(needles.begin(), needles.end(),
                                               [&](const auto& n) { return holdsString(record, n); });
            if (at < some.size() && some[at]["id"] == record["id"])
                ++at;
            else
                EXPECT_FALSE(holds) << record.dump() << " left out for " << Json(needles).dump();
        }
        // A filtered record that is out of order, repeated or absent from the full read never
        // matches the walk, so at stops short of the end.
        EXPECT_EQ(at, some.size()) << "not in the order of a full read, or more than it: " << some.dump();
    }
    // Only the record with an escape had to be parsed to tell.
    const Json none = readPagesMentioning(library, {"nowhere"});
    // Record c does not hold "nowhere" either; its return is the permitted kind of surplus.
    ASSERT_EQ(none.size(), 1u);
    EXPECT_EQ(none[0]["id"], "c");
    // Read for reports: the same records, less their content (times these
    // records lack are filled with the time of each read).
    const auto outlined = [](Json records, bool dropContent) {
        // The records are passed by value, so erasing keys leaves the caller's list intact.
        // Wrapping "content" in std::string makes the comparison one of text and not of pointers.
        for (Json& record : records)
            for (const char* key : {"content", "createdAt", "updatedAt"})
                if (dropContent || key != std::string("content")) record.erase(key);
        return records;
    };
    // Content is dropped from the full read only. If the read without content still returned any,
    // it would stay in the left-hand side and the comparison would fail.
    EXPECT_EQ(outlined(readAllPagesWithoutContent(library), false), outlined(all, true));
}

} // namespace
} // namespace brimvale::library
