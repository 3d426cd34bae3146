// SPDX-License-Identifier: MIT
#include "library/file_layer.h"
#include "library/library_files.h"
#include "library/manifest.h"
#include "library/page_record.h"
#include "library/page_types.h"
#include "support/errors.h"
#include "testing/temp_dir.h"

#include <gtest/gtest.h>

#include <regex>

namespace brimvale::library {
namespace {

using json::Json;

// Pins down how a library is stored: manifest, page records, page types, groups and tombstones.
// Each fixture test gets a fresh temporary folder and a library path below it that does not exist
// yet, puts files there by hand or through the library functions, and compares parsed values or
// the exact text on disk. Exact comparisons also cover key order, indentation and the absent final
// newline, so a change in the writer shows here even when the parsed content stays equal. The
// NormalizePage and PageTypes tests work on values in memory and need no folder.
class FormatsTest : public ::testing::Test {
  protected:
    // Must stay above library: members are initialized in declaration order, and the library's
    // path is built from dir.path().
    testing::TempDir dir;
    LibraryContext library{dir.path() + "/library", "user-7", nullptr};
    std::string file(const std::string& name) const { return library.path + "/" + name; }
    // A missing file gives a marker that none of the expected texts equals, so a comparison fails
    // visibly instead of throwing.
    std::string text(const std::string& name) const { return fsReadText(file(name)).value_or("<missing>"); }
};

TEST_F(FormatsTest, BuildsAMissingLibraryWithAnExactManifest) {
    // Loading is enough to create the library: both folders and manifest.json appear without any
    // other call.
    const Json manifest = loadManifest(library);
    EXPECT_TRUE(fsExists(file("pages")));
    EXPECT_TRUE(fsExists(file("trash")));
    // The id and the time are made during the load, so they are read from the result and put into
    // the expected text. Using one value for createdAt and updatedAt also checks that a new
    // manifest has them equal.
    const std::string now = manifest["createdAt"];
    EXPECT_EQ(text("manifest.json"), "{\n"
                                     "  \"schemaVersion\": 2,\n"
                                     "  \"libraryId\": \"" +
                                         manifest["libraryId"].get<std::string>() +
                                         "\",\n"
                                         "  \"userId\": \"user-7\",\n"
                                         "  \"createdAt\": \"" +
                                         now + "\",\n  \"updatedAt\": \"" + now +
                                         "\",\n"
                                         "  \"pageCount\": 0,\n"
                                         "  \"trashCount\": 0,\n"
                                         "  \"groupCount\": 0,\n"
                                         "  \"relationCount\": 0\n"
                                         "}");
    EXPECT_TRUE(std::regex_match(now, std::regex(R"(\d{4}-\d\d-\d\dT\d\d:\d\d:\d\d\.\d{3}Z)")));
    // A valid manifest comes back as stored.
    EXPECT_EQ(loadManifest(library), manifest);
}

TEST_F(FormatsTest, RebuildCountsEveryNameAndTheOldestDeletion) {
    fsWriteText(file("pages/a.json"), R"({"id":"a","mergedFrom":[{}],"mergedInto":[{},{}]})");
    fsWriteText(file("pages/b.json"), "not json");
    fsWriteText(file("pages/notes.txt"), "x");
    ensureDir(file("trash"));
    Json manifest = rebuildManifest(library);
    // Names are counted, not readable pages: a.json, the unparsable b.json and notes.txt make 3.
    EXPECT_EQ(manifest["pageCount"], 3);
    EXPECT_EQ(manifest["trashCount"], 0);
    // Only a.json contributes relations: one mergedFrom element plus two mergedInto elements make
    // 3.
    EXPECT_EQ(manifest["relationCount"], 3);
    EXPECT_FALSE(manifest.contains("trashOldestAt"));

    fsWriteText(file("trash/c.json"), R"({"id":"c","deletedAt":"2026-02-01T00:00:00.000Z"})");
    fsWriteText(file("trash/d.json"), R"({"id":"d","deletedAt":"2026-01-01T00:00:00.000Z"})");
    fsWriteText(file("trash/e.json"), R"({"id":"e","deletedAt":""})");
    // The second argument sets the libraryId of the rebuilt manifest.
    manifest = rebuildManifest(library, std::string("adopted-id"));
    EXPECT_EQ(manifest["trashCount"], 3);
    // c.json comes first by name but d.json has the earlier date, so the value is a minimum and
    // not the first date found.
    EXPECT_EQ(manifest["trashOldestAt"], "2026-01-01T00:00:00.000Z");
    EXPECT_EQ(manifest["libraryId"], "adopted-id");
}

TEST_F(FormatsTest, ReplacesManifestsOfAnotherVersion) {
    fsWriteText(file("manifest.json"), R"({"schemaVersion":1,"libraryId":"old"})");
    const Json manifest = loadManifest(library);
    EXPECT_EQ(manifest["schemaVersion"], 2);
    // The old id is not carried over: a manifest of another version is built anew, not upgraded.
    EXPECT_NE(manifest["libraryId"], "old");
    fsWriteText(file("manifest.json"), "{broken");
    // Text that does not parse is handled like another version. Each replacement gets a new
    // libraryId, so this one differs from the one built just before.
    EXPECT_NE(loadManifest(library)["libraryId"], manifest["libraryId"]);
}

TEST_F(FormatsTest, BumpKeepsCountersAtZeroOrAbove) {
    loadManifest(library);
    // 0 - 5 is held at 0 while groupCount rises to 2 in the same call, so each counter is limited
    // on its own.
    Json m = bumpManifest(library, {.pageDelta = -5, .groupCountDelta = 2});
    EXPECT_EQ(m["pageCount"], 0);
    EXPECT_EQ(m["groupCount"], 2);
    m = bumpManifest(library, {.trashDelta = 1, .trashOldestAt = "2026-03-01T00:00:00.000Z"});
    EXPECT_EQ(m["trashCount"], 1);
    EXPECT_EQ(m["trashOldestAt"], "2026-03-01T00:00:00.000Z");
    m = bumpManifest(library, {.relationCountDelta = 2});
    EXPECT_EQ(m["trashOldestAt"], "2026-03-01T00:00:00.000Z"); // no trash delta: kept
    m = bumpManifest(library, {.trashDelta = -3});
    // 1 - 3 is held at 0, and trashOldestAt leaves the manifest as a key instead of staying behind
    // as null.
    EXPECT_EQ(m["trashCount"], 0);
    EXPECT_FALSE(m.contains("trashOldestAt"));
    // The returned manifest has to equal the stored one, so callers need not load it again after a
    // bump.
    EXPECT_EQ(json::parse(text("manifest.json")).value(), m);
}

TEST(NormalizePage, FillsDefaultsInTheCanonicalKeyOrder) {
    const Json raw =
        Json::parse(R"({"title":"T","id":"p1","pageTypes":"bad","extra":1,"sourceUrl":"https://s",
        "createdAt":"2026-01-01T00:00:00.000Z","updatedAt":"2026-01-02T00:00:00.000Z"})");
    const Json page = normalizePage(raw);
    std::vector<std::string> keys;
    // Collected by walking the object, since the order of the keys is under test and not just
    // their presence. The input puts title before id and carries "extra"; neither its order nor
    // the unknown key survives.
    for (auto it = page.begin(); it != page.end(); ++it)
        keys.push_back(it.key());
    EXPECT_EQ(keys, (std::vector<std::string>{"schemaVersion", "id", "slug", "title", "pageTypes", "content",
                                              "tags", "related", "mergedFrom", "mergedInto",
                                              "outgoingRelations", "unresolvedRelations", "groupId",
                                              "sourceUrl", "createdAt", "updatedAt", "version"}));
    // A string where a list belongs is replaced by the empty list, not wrapped into one.
    EXPECT_EQ(page["pageTypes"], Json::array());
    // With no content given, the delta is one insert of a line break, not an empty list of ops.
    EXPECT_EQ(page["content"], Json::parse(R"({"delta":{"ops":[{"insert":"\n"}]},"text":""})"));
    EXPECT_EQ(page["groupId"], nullptr);
    EXPECT_EQ(page["version"], 1);
    // sourceUrl is the optional key here: it appears above because the input has it, and is left
    // out, not set to null, when the input lacks it.
    EXPECT_FALSE(normalizePage(Json::parse(R"({"id":"x"})")).contains("sourceUrl"));
}

TEST(NormalizePage, RepairsLegacyMergeText) {
    Json page = normalizePage(Json::parse(R"({"id":"p","content":{"delta":{"ops":[{"insert":" a "},
        {"insert":{"image":"media/x.png"}},{"insert":"b\n"}]},"text":"a <!-- BEGIN-MERGED-FROM: q -->old"}})"));
    EXPECT_TRUE(repairLegacyMergeText(page));
    // The text is rebuilt from the delta, and the old text with its marker is dropped. Outer white
    // space goes; of the two spaces left, one belongs to the first insert and the other falls
    // where the image stood.
    EXPECT_EQ(page["content"]["text"], "a  b");
    // The marker is gone after the first repair, so a second run reports no change.
    EXPECT_FALSE(repairLegacyMergeText(page));
}

TEST(PageTypes, NormalizesAgainstTheThirteenKeys) {
    const Json fallback = Json::array({"concept"});
    // Unknown keys are dropped while order and repeated keys stay. The fallback steps in only when
    // no known key remains, as in the next checks.
    EXPECT_EQ(normalizeTypes(Json::array({"note", "bogus", "note", "quote"}), fallback),
              Json::array({"note", "note", "quote"}));
    EXPECT_EQ(normalizeTypes(Json::array({"bogus"}), fallback), fallback);
    EXPECT_EQ(normalizeTypes(Json::array(), fallback), fallback);
    // A bare string is not a list, so it gives the fallback even though "note" is a known key.
    EXPECT_EQ(normalizeTypes(Json("note"), fallback), fallback);
    EXPECT_EQ(effectiveTypes(Json::parse(R"({"pageTypes":[]})")), Json::array({"note"}));
    EXPECT_EQ(effectiveTypes(Json::parse(R"({"pageTypes":["news"]})")), Json::array({"news"}));
    EXPECT_EQ(typeLabel("case-study").value(), "案例");
    EXPECT_EQ(inverseRelationType("builds_on").value(), "extends");
    // Not every relation type has an inverse; callers have to handle the empty result.
    EXPECT_FALSE(inverseRelationType("merged_into").has_value());
}

TEST_F(FormatsTest, GroupsFileErrorsAndExactText) {
    // A missing groups.json reads as no groups, whereas one that is present but not usable throws,
    // as checked further down.
    EXPECT_EQ(readGroups(library), Json::array());
    Group g{"g1", "Inbox", std::nullopt, 0, "2026-01-01T00:00:00.000Z", "2026-01-01T00:00:00.000Z"};
    writeGroups(library, Json::array({g.toJson()}));
    // A root group is written with parentId as null; the key is not left out.
    EXPECT_EQ(text("groups.json"),
              "{\n  \"schemaVersion\": 1,\n  \"groups\": [\n    {\n      \"id\": \"g1\",\n"
              "      \"name\": \"Inbox\",\n      \"parentId\": null,\n      \"order\": 0,\n"
              "      \"createdAt\": \"2026-01-01T00:00:00.000Z\",\n"
              "      \"updatedAt\": \"2026-01-01T00:00:00.000Z\"\n    }\n  ]\n}");
    EXPECT_EQ(readGroups(library)[0]["name"], "Inbox");

    // The found version joins the message as a script would join it.
    const std::pair<const char*, const char*> versions[] = {
        {R"({"schemaVersion":2,"groups":[]})", "2"},
        {R"({"schemaVersion":"2","groups":[]})", "2"},
        {R"({"schemaVersion":[1,null,"x"],"groups":[]})", "1,,x"},
        {R"({"schemaVersion":{},"groups":[]})", "[object Object]"},
        {R"({"schemaVersion":null,"groups":[]})", "null"},
        {R"({"groups":[]})", "undefined"},
    };
    // Arrays join their elements with commas and show null as nothing, so [1,null,"x"] gives 1,,x.
    // A version that is null and one that is absent stay distinct as null and undefined.
    for (const auto& [content, shown] : versions) {
        fsWriteText(file("groups.json"), content);
        try {
            readGroups(library);
            // Reached only when no exception came; the content tells which case it was.
            ADD_FAILURE() << content;
        } catch (const std::exception& error) {
            EXPECT_EQ(error.what(),
                      std::string("Failed to parse groups.json: Unsupported groups.json schemaVersion: ") +
                          shown);
        }
    }
    fsWriteText(file("groups.json"), "{");
    try {
        readGroups(library);
        ADD_FAILURE();
    } catch (const std::exception& error) {
        // rfind with position 0 tests for a prefix. The rest of the message describes the parse
        // error and is left open.
        EXPECT_EQ(std::string(error.what()).rfind("Failed to parse groups.json: ", 0), 0u);
    }
}

TEST_F(FormatsTest, TombstonesMergeByLaterDeletion) {
    // The result tells whether anything changed; an empty list changes nothing.
    EXPECT_FALSE(recordTombstones(library, {}));
    EXPECT_TRUE(recordTombstones(
        library, {{"b", "page", "2026-01-02T00:00:00.000Z"}, {"a", "group", "2026-01-01T00:00:00.000Z"}}));
    // Given as b, a but stored as a, b: the file is ordered by id, so its text does not depend on
    // the order of recording.
    EXPECT_EQ(text("tombstones.json"), "{\n  \"schemaVersion\": 1,\n  \"tombstones\": [\n"
                                       "    {\n      \"id\": \"a\",\n      \"kind\": \"group\",\n      "
                                       "\"deletedAt\": \"2026-01-01T00:00:00.000Z\"\n    },\n"
                                       "    {\n      \"id\": \"b\",\n      \"kind\": \"page\",\n      "
                                       "\"deletedAt\": \"2026-01-02T00:00:00.000Z\"\n    }\n"
                                       "  ]\n}");
    const std::string before = text("tombstones.json");
    // The same or an earlier time for a known id changes nothing, and the file keeps its exact
    // text. Only a later time replaces the stored one.
    EXPECT_FALSE(recordTombstones(library, {{"b", "page", "2026-01-02T00:00:00.000Z"}}));
    EXPECT_FALSE(recordTombstones(library, {{"b", "page", "2025-01-01T00:00:00.000Z"}}));
    EXPECT_EQ(text("tombstones.json"), before);
    EXPECT_TRUE(recordTombstones(library, {{"b", "page", "2026-05-01T00:00:00.000Z"}}));
    // Index 1 is b, as a sorts before it.
    EXPECT_EQ(readTombstones(library)[1].deletedAt, "2026-05-01T00:00:00.000Z");

    fsWriteText(file("tombstones.json"), R"({"schemaVersion":2,"tombstones":[{"id":"z","deletedAt":"x"}]})");
    // Unlike groups.json, a tombstone file of another version reads as empty and does not throw.
    EXPECT_TRUE(readTombstones(library).empty());
    fsWriteText(file("tombstones.json"),
                R"({"schemaVersion":1,"tombstones":[{"id":"z","deletedAt":"x"},{"id":1},"s"]})");
    // Only the first element has both a string id and a deletedAt. The other two are skipped one
    // by one without voiding the list.
    EXPECT_EQ(readTombstones(library).size(), 1u);
}

TEST_F(FormatsTest, TombstonesKeepUnknownFieldsAndWriteNoEmptyKind) {
    fsWriteText(file("tombstones.json"), R"({"schemaVersion":1,"tombstones":[
        {"id":"a","deletedAt":"2026-01-01T00:00:00.000Z","origin":{"device":"d1"}},
        {"id":"b","kind":"","deletedAt":"2026-01-01T00:00:00.000Z"},
        {"id":"c","kind":"group","deletedAt":"2026-01-01T00:00:00.000Z","by":"u"}]})");
    // Adding d rewrites the whole list, which is what puts the entries already there to the test:
    // origin and by must come through unchanged, and a must not gain a kind it never had.
    EXPECT_TRUE(recordTombstones(library, {{"d", "page", "2026-02-01T00:00:00.000Z"}}));
    EXPECT_EQ(json::parse(text("tombstones.json")).value()["tombstones"],
              Json::parse(R"([{"id":"a","deletedAt":"2026-01-01T00:00:00.000Z","origin":{"device":"d1"}},
                        {"id":"b","deletedAt":"2026-01-01T00:00:00.000Z"},
                        {"id":"c","kind":"group","deletedAt":"2026-01-01T00:00:00.000Z","by":"u"},
                        {"id":"d","kind":"page","deletedAt":"2026-02-01T00:00:00.000Z"}])"));
}

TEST_F(FormatsTest, AnUnreadableTombstoneFileIsAnError) {
    // A folder under the file's name makes reading fail for a reason other than absence. Were that
    // taken for an empty list, recordTombstones would go on as if nothing had been recorded
    // before.
    ensureDir(file("tombstones.json"));
    EXPECT_THROW(readTombstones(library), IoError);
    EXPECT_THROW(recordTombstones(library, {{"d", "page", "2026-02-01T00:00:00.000Z"}}), IoError);
}

} // namespace
} // namespace brimvale::library
