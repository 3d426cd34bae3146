// SPDX-License-Identifier: MIT
#include "library/listing_index.h"

#include "library/entry_store.h"
#include "library/file_layer.h"
#include "library/page_record.h"
#include "library/slug.h"
#include "library/summary_reader.h"
#include "testing/temp_dir.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>

#include <algorithm>
#include <cmath>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <random>
#include <set>
#include <thread>

namespace brimvale::library {
namespace {

using json::Json;
using namespace std::string_literals;

// ---- the plain way: read and parse every file on every call --------------

struct Plain {
    // Kept apart from the record's own "id", which may be missing, odd or different: the trash
    // rules compare file names, while uniqueSlug compares the field.
    std::string id; // file name without ".json"
    Json record;
};

// Results keep the order in which fsListFiles gives the names. That order settles ties in the
// sorted lists and in findBySlug, and picks the winner in trashIdBySlug. Files that cannot be
// read, do not parse or hold something other than an object are left out.
std::vector<Plain> plainScan(const std::string& dir) {
    std::vector<Plain> out;
    for (const auto& name : fsListFiles(dir)) {
        // Five is the length of ".json", so a file named just ".json", which would give an empty
        // id, is passed over as well.
        if (name.size() <= 5 || !name.ends_with(".json")) continue;
        std::optional<std::string> text;
        try {
            text = fsReadText(dir + "/" + name);
        } catch (const std::exception&) {
            continue;
        }
        if (!text) continue;
        auto record = json::parse(*text);
        if (record && record->is_object())
            out.push_back({name.substr(0, name.size() - 5), std::move(*record)});
    }
    return out;
}

// A missing field and one that is not a string both read as "", which sorts after any real time in
// the descending lists.
std::string stringField(const Json& record, const char* key) {
    const auto it = record.find(key);
    return it != record.end() && it->is_string() ? it->get<std::string>() : "";
}

// Only null counts as absent. A value such as false still counts as present, so "deletedAt": false
// hides a page just as a time would.
bool hasField(const Json& record, const char* key) {
    const auto it = record.find(key);
    return it != record.end() && !it->is_null();
}

// Newest first. The times are compared as text, which works because they share one fixed-width
// form: "...30.124Z" comes before "...30.123Z". The sort must be stable so that records with equal
// times stay in scan order and the lists have one exact expected text.
void sortSummaries(Json& list) {
    std::stable_sort(list.begin(), list.end(), [](const Json& a, const Json& b) {
        return stringField(a, "updatedAt") > stringField(b, "updatedAt");
    });
}

// One read of every file, and every answer worked out from it plainly.
struct PlainLibrary {
    std::vector<Plain> pages;
    std::vector<Plain> trash;
    // Names of the ".json" entries in the pages folder, taken without looking at their content. A
    // page file that does not parse is missing from `pages` but its name is here, and it still
    // hides a trash file of the same name.
    std::set<std::string> liveNames;

    // The pages folder is listed twice, once for the records and once for the names, so nothing
    // may change the folders while this runs.
    explicit PlainLibrary(const std::string& root)
        : pages(plainScan(root + "/pages")), trash(plainScan(root + "/trash")) {
        for (const auto& name : fsListFiles(root + "/pages"))
            if (name.size() > 5 && name.ends_with(".json")) liveNames.insert(name.substr(0, name.size() - 5));
    }

    // A record in the pages folder with a non-null "deletedAt" is not listed, whichever type that
    // value has.
    Json listPages() const {
        Json out = Json::array();
        for (const auto& item : pages)
            if (!hasField(item.record, "deletedAt")) out.push_back(pageSummary(item.record, false));
        sortSummaries(out);
        return out;
    }

    // A record found in both folders counts as live: its trash copy is left out when the pages
    // folder has a file of the same name.
    Json listTrash() const {
        Json out = Json::array();
        for (const auto& item : trash)
            if (!liveNames.count(item.id)) out.push_back(pageSummary(item.record, true));
        sortSummaries(out);
        return out;
    }

    // When several pages share a slug, the one with the latest "updatedAt" in its summary wins.
    // The comparison is strict, so on equal times the first in scan order stays. Looking up ""
    // matches only records whose slug is an empty string, not those without one.
    std::optional<Json> findBySlug(const std::string& slug) const {
        std::optional<Json> best;
        for (const auto& item : pages) {
            const auto it = item.record.find("slug");
            if (hasField(item.record, "deletedAt") || it == item.record.end() || !it->is_string() ||
                *it != slug)
                continue;
            Json summary = pageSummary(item.record, false);
            if (!best || stringField(summary, "updatedAt") > stringField(*best, "updatedAt")) best = summary;
        }
        return best;
    }

    // Takes the first match in scan order, with no regard to times, and returns the file name
    // rather than the record's "id".
    std::optional<std::string> trashIdBySlug(const std::string& slug) const {
        for (const auto& item : trash) {
            const auto it = item.record.find("slug");
            if (!liveNames.count(item.id) && it != item.record.end() && it->is_string() && *it == slug)
                return item.id;
        }
        return std::nullopt;
    }

    // Pages marked with "deletedAt" still hold their slugs here, though listPages hides them;
    // trash records hold none. With "a" and "a-2" taken, a title whose base is "a" gets "a-3". If
    // the base and all suffixes from 2 to 999 are taken, the fixed text "(time)" comes back
    // instead of a slug.
    std::string uniqueSlug(const std::string& title, const std::optional<std::string>& ignoreId) const {
        std::set<std::string> taken;
        for (const auto& item : pages) {
            const auto slug = item.record.find("slug");
            const auto id = item.record.find("id");
            if (slug == item.record.end() || !slug->is_string()) continue;
            // The page to ignore is matched by the "id" inside the record, so a record without a
            // string "id" always keeps its slug taken.
            if (ignoreId && id != item.record.end() && id->is_string() && *id == *ignoreId) continue;
            taken.insert(slug->get<std::string>());
        }
        const std::string base = slugify(title);
        if (!taken.count(base)) return base;
        for (int n = 2; n <= 999; ++n)
            if (!taken.count(base + "-" + std::to_string(n))) return base + "-" + std::to_string(n);
        return "(time)";
    }

    // Looks at the whole trash, including records that listTrash hides because a live file has the
    // same name. Empty and non-string times are skipped, and the smallest text is the earliest
    // time.
    std::optional<std::string> oldestDeletedAt() const {
        std::optional<std::string> oldest;
        for (const auto& item : trash) {
            const std::string at = stringField(item.record, "deletedAt");
            if (!at.empty() && (!oldest || at < *oldest)) oldest = at;
        }
        return oldest;
    }
};

// Same size, same inode and the old modification time restored: only the
// change time and the content tell.
void editInPlaceSameSize(const std::string& file) {
    // The word `struct` is needed because a function named stat exists too. A missing file ends
    // the call quietly, which mutate() relies on: it may choose a file that is not there.
    struct stat before {};
    if (::stat(file.c_str(), &before) != 0) return;
    std::string text = fsReadText(file).value_or("");
    // Swapping the two letters keeps the byte count, and a second call restores the first text.
    // Keys change too: "updatedAt" becomes "updbtedAt" and "tags" becomes "tbgs", so an edited
    // record can lose fields, not just get new values.
    for (char& c : text)
        if (c == 'a' || c == 'b') {
            c = c == 'a' ? 'b' : 'a';
        }
    {
        // Opening for both input and output keeps the file and its inode and does not truncate it.
        // The inner block closes the stream before the times are put back; a later flush would set
        // a new modification time again.
        std::ofstream out(file, std::ios::in | std::ios::out | std::ios::binary);
        out.write(text.data(), static_cast<std::streamsize>(text.size()));
    }
    // Access and modification time can be set by a program, but the change time cannot: the kernel
    // moves it forward on the write and on this very call.
    const timespec times[2] = {before.st_atim, before.st_mtim};
    ::utimensat(AT_FDCWD, file.c_str(), times, 0);
}

// Equal values of the same types: Json's own == takes 1, 1u and 1.0 alike.
bool sameJson(const Json& a, const Json& b) {
    // The type tells signed, unsigned and floating-point numbers apart, so a 1 read as unsigned
    // does not pass for a 1 read as signed.
    if (a.type() != b.type()) return false;
    if (a.is_number_float()) {
        const double x = a.get<double>(), y = b.get<double>();
        // 0.0 and -0.0 compare equal, so the sign bit is checked as well.
        return x == y && std::signbit(x) == std::signbit(y);
    }
    if (a.is_array()) {
        if (a.size() != b.size()) return false;
        for (size_t i = 0; i < a.size(); ++i)
            if (!sameJson(a[i], b[i])) return false;
        return true;
    }
    if (a.is_object()) {
        if (a.size() != b.size()) return false;
        // Both objects are walked in step, so their keys must also come out in the same order. The
        // size check above keeps `y` from running past its end.
        for (auto x = a.begin(), y = b.begin(); x != a.end(); ++x, ++y)
            if (x.key() != y.key() || !sameJson(x.value(), y.value())) return false;
        return true;
    }
    return a == b;
}

// ---- random libraries ------------------------------------------------------

const char* const kSlugs[] = {"a", "a-2", "a-3", "hello-world", "机器-学习", "", "x", "emoji-😀"};
const char* const kTitles[] = {"A", "Hello, World!", "机器 学习", "x", "!!!", "Emoji 😀"};
// With so few values, many records share a time, which puts the tie rules to work. Two of them
// differ by a single millisecond.
const char* const kTimes[] = {"2025-03-01T08:15:30.123Z", "2025-03-01T08:15:30.124Z",
                              "2024-12-31T23:59:59.999Z", "2026-01-01T00:00:00.000Z"};

// Makes record files, good and bad, and changes them in ways the index is not told about. All
// choices come from one seeded engine, so adding, removing or moving a single draw changes
// everything generated after it.
class RandomLibrary {
  public:
    explicit RandomLibrary(std::string root, unsigned seed) : m_root(std::move(root)), m_rng(seed) {}

    // The list must not be empty, as the remainder by zero is undefined; mutate() therefore needs
    // a build() of at least one record first.
    template <typename T> const T& pick(const std::vector<T>& from) { return from[m_rng() % from.size()]; }
    bool chance(int percent) { return static_cast<int>(m_rng() % 100) < percent; }
    template <size_t N> const char* pick(const char* const (&from)[N]) { return from[m_rng() % N]; }

    // Values of the wrong kind for most fields: null, numbers at the edges of their types, nested
    // containers, and a string full of characters that need escaping.
    Json oddValue() {
        switch (m_rng() % 8) {
        case 0:
            return nullptr;
        case 1:
            return 18446744073709551615ULL;
        case 2:
            // Written as a subtraction because 9223372036854775808 alone does not fit a signed
            // 64-bit literal.
            return -9223372036854775807LL - 1;
        case 3:
            return 1.5e308;
        case 4:
            return Json::array({1, "two", Json::object()});
        case 5:
            return Json{{"nested", {{"deep", true}}}};
        case 6:
            return "tab\there \"quoted\" \\ back \u0001 ctl";
        default:
            return 0.1;
        }
    }

    std::string text() {
        std::string out;
        const int words = static_cast<int>(m_rng() % (chance(20) ? 900 : 120)); // some past what is kept
        for (int i = 0; i < words; ++i) {
            // Mixes characters of one to four UTF-8 bytes, a no-break space, a letter with a
            // separate accent, and characters JSON must escape, so that counting bytes, UTF-16
            // units or letters gives different lengths.
            static const char* const kWords[] = {"alpha",       "βeta",        "文档", "😀",      "\"q\"",
                                                 "back\\slash", "line\nbreak", "  ",   "\u00a0", "e\u0301"};
            out += pick(kWords);
            out += ' ';
        }
        if (chance(5)) out += "<!-- BEGIN-MERGED-FROM:abc -->old<!-- END -->";
        return out;
    }

    // Most fields can be left out or hold an odd value, each at its own rate. "slug", for
    // instance, is there in 92% of records and drawn from kSlugs in 94% of those, so about 86%
    // have an ordinary one.
    Json record(const std::string& id, bool inTrash) {
        Json r = Json::object();
        if (chance(90)) r["schemaVersion"] = 2;
        if (chance(93)) r["id"] = chance(95) ? Json(id) : oddValue();
        if (chance(92)) r["slug"] = chance(94) ? Json(pick(kSlugs)) : oddValue();
        if (chance(95)) r["title"] = chance(95) ? Json(pick(kTitles)) : oddValue();
        if (chance(90))
            r["pageTypes"] = chance(40)   ? Json::array({"concept", "bogus"})
                             : chance(50) ? Json::array()
                                          : oddValue();
        if (chance(95)) {
            const std::string t = text();
            Json content = Json::object();
            // The delta carries the same words as "text" plus a closing newline, followed by an
            // image insert that has no text of its own.
            content["delta"] =
                Json{{"ops", Json::array({Json{{"insert", t + "\n"}}, Json{{"insert", {{"image", "m"}}}}})}};
            if (chance(95)) content["text"] = chance(95) ? Json(t) : oddValue();
            r["content"] = chance(97) ? content : oddValue();
        }
        if (chance(90)) r["tags"] = chance(85) ? Json::array({"t", "标签", "😀"}) : oddValue();
        r["related"] = Json::array({Json{{"slug", "z"}, {"title", "Z"}}});
        r["mergedFrom"] = Json::array();
        r["mergedInto"] =
            chance(15) ? Json::array({Json{{"relationId", "m"}, {"sourceId", "s"}}}) : Json::array();
        r["groupId"] = chance(70) ? Json(nullptr) : Json("g1");
        if (chance(40)) r["sourceUrl"] = chance(90) ? Json("https://example.com/?a=1&b=\"2\"") : oddValue();
        if (chance(95)) r["createdAt"] = pick(kTimes);
        if (chance(93)) r["updatedAt"] = chance(95) ? Json(pick(kTimes)) : oddValue();
        if (chance(95)) r["version"] = chance(80) ? Json(static_cast<int>(m_rng() % 9 + 1)) : oddValue();
        // The folder and the mark can disagree on purpose: some trash records have no "deletedAt",
        // and some records in the pages folder do.
        if (inTrash ? chance(92) : chance(8)) r["deletedAt"] = chance(92) ? Json(pick(kTimes)) : oddValue();
        return r;
    }

    // Nine of forty draws give a fixed, unusual text, and the other 31 a written record. Some of
    // the nine are valid JSON that a writer here would not produce; others must be refused.
    std::string fileText(const std::string& id, bool inTrash) {
        switch (m_rng() % 40) {
        case 0:
            return "{\"id\": \"" + id + "\", \"slug\": \"a\""; // cut short
        case 1:
            return "[]";
        case 2:
            return "";
        case 3:
            return "{\"id\":\"" + id + "\",\"slug\":\"bad\xff\xfe\"}"; // invalid UTF-8
        case 4:
            return std::string(600, '[') + std::string(600, ']'); // too deep
        case 5:
            // A repeated key, where the last value counts, so the record is looked up as "dup".
            // Its 2027 time is later than any in kTimes.
            return "{\"slug\":\"a\",\"slug\":\"dup\",\"updatedAt\":\"2027-01-01T00:00:00.000Z\"}";
        case 6:
            return "{\"slug\":\"\\ud83d\\ude00\",\"title\":\"\\u0000\\u001f\"}"; // escapes
        case 7:
            return "{\"slug\":\"\\ud800\"}"; // lone surrogate
        case 8:                              // numbers a writer would not write so
            return "{\"id\":\"" + id +
                   "\",\"slug\":\"x\",\"version\":2.0,\"title\":-0,"
                   "\"tags\":[-0,0,1E2,-0.0,18446744073709551616,-9223372036854775809]}";
        default:
            return json::toText(record(id, inTrash));
        }
    }

    std::string path(bool inTrash, const std::string& id) const {
        return m_root + (inTrash ? "/trash/" : "/pages/") + id + ".json";
    }

    // As another program would: rewritten in place or replaced by a rename.
    void writeRandom(bool inTrash, const std::string& id) {
        // A rename puts a new inode under the name, while writing in place keeps the old one, so
        // both kinds of change reach the index. The temporary name ends in ".tmp" and so never
        // passes for a record.
        const std::string target = path(inTrash, id);
        const bool replace = chance(50);
        const std::string file = replace ? target + ".tmp" : target;
        {
            // The block ends before the rename so that the stream has written out all its bytes by
            // the time the file takes its final name.
            const std::string text = fileText(id, inTrash);
            std::ofstream out(file, std::ios::binary | std::ios::trunc);
            out.write(text.data(), static_cast<std::streamsize>(text.size()));
        }
        if (replace) std::filesystem::rename(file, target);
    }

    // Makes records p0, p1 and so on, about 30% of them in the trash. It ends with two entries
    // that must not show up as records: a file without the ".json" ending and a folder that has
    // it.
    void build(int count) {
        ensureDir(m_root + "/pages");
        ensureDir(m_root + "/trash");
        for (int i = 0; i < count; ++i) {
            const bool inTrash = chance(30);
            const std::string id = "p" + std::to_string(i);
            writeRandom(inTrash, id);
            // The second file gets its own random content, so the two copies of one id usually
            // differ. This brings in the rule that a live name hides its trash copy.
            if (chance(5)) writeRandom(!inTrash, id); // in both folders
            ids.push_back(id);
        }
        fsWriteText(m_root + "/pages/notes.txt", "not a record");
        ensureDir(m_root + "/pages/folder.json");
    }

    // Changes made behind the library's back: in place, replaced, added,
    // removed, moved.
    void mutate() {
        // The folder is drawn without checking where the record is, so the file may not exist. An
        // in-place edit then does nothing, while a random write creates the file and may leave the
        // id in both folders.
        const std::string id = pick(ids);
        const bool inTrash = chance(40);
        const std::string file = path(inTrash, id);
        switch (m_rng() % 5) {
        case 0:
            editInPlaceSameSize(file);
            break;
        case 1:
            writeRandom(inTrash, id);
            break;
        case 2:
            fsRemove(file);
            break;
        case 3: {
            // Names drawn twice are allowed: the later write may replace the earlier file, and the
            // id is then in the list twice.
            const std::string added = "n" + std::to_string(m_rng() % 1000);
            writeRandom(inTrash, added);
            ids.push_back(added);
            break;
        }
        default:
            if (fsExists(file)) fsMove(file, path(!inTrash, id));
        }
    }

    // Ids stay here after their files are removed, so a later change can bring a removed record
    // back under its old name.
    std::vector<std::string> ids;

  private:
    std::string m_root;
    std::mt19937 m_rng;
};

// Shifts the listing clock for as long as the object lives, then applies the opposite shift. It
// has to be a named variable: a temporary would undo the shift at the end of its own statement.
struct ClockShift {
    explicit ClockShift(long long ns) : ns(ns) { shiftListingClockForTests(ns); }
    ~ClockShift() { shiftListingClockForTests(-ns); }
    long long ns;
};

class ListingIndexTest : public ::testing::Test {
  protected:
    // These settings outlive a single test object, so they are put back here. TearDown also runs
    // when an ASSERT has ended the test body early.
    void TearDown() override {
        coarsenListingFileTimesForTests(0);
        watchListingFoldersForTests(true);
        forgetListingIndexes();
    }

    // Compares the index's answers with those worked out afresh from the files. The files must
    // stay unchanged from the plain scan to the last check, or the two sides would describe
    // different states.
    void expectSameAsPlainScan(const std::string& when) {
        SCOPED_TRACE(when);
        const PlainLibrary plain(library.path);
        // The commands' text, and the values read back from stored texts:
        // what the page would make of the plain lists' text.
        const std::string pagesText = json::toCompactText(plain.listPages());
        const std::string trashText = json::toCompactText(plain.listTrash());
        EXPECT_EQ(json::toCompactText(listedPagesText(library.path)), pagesText);
        EXPECT_EQ(json::toCompactText(listedTrashText(library.path)), trashText);
        EXPECT_EQ(json::toText(listedPagesText(library.path)), json::toText(plain.listPages()));
        EXPECT_TRUE(sameJson(listPages(library), *json::parse(pagesText)));
        EXPECT_TRUE(sameJson(listTrash(library), *json::parse(trashText)));
        EXPECT_EQ(oldestTrashDeletedAt(library), plain.oldestDeletedAt());
        std::set<std::string> slugs(std::begin(kSlugs), std::end(kSlugs));
        // Slugs that occur only in fileText's fixed texts, plus names that may match nothing: a
        // look-up that finds no page must agree as well. "bad" stands in a text with invalid
        // UTF-8, so that record cannot be found by it.
        slugs.insert({"dup", "😀", "bad", "untitled"});
        for (const auto& slug : slugs) {
            EXPECT_EQ(findPageBySlug(library, slug), plain.findBySlug(slug)) << slug;
            EXPECT_EQ(listingIndex(library.path).firstTrashIdBySlug(slug), plain.trashIdBySlug(slug)) << slug;
        }
        for (const char* title : kTitles)
            for (const std::optional<std::string>& ignore :
                 {std::optional<std::string>(), std::optional<std::string>("p1"),
                  std::optional<std::string>("p2")})
                EXPECT_EQ(uniqueSlug(library, title, ignore), plain.uniqueSlug(title, ignore)) << title;
    }

    // Must stay declared before `library`, whose initializer uses its path; members are built in
    // order of declaration and destroyed in reverse.
    testing::TempDir dir;
    LibraryContext library{dir.path() + "/library", "u1", nullptr};
};

TEST_F(ListingIndexTest, EveryListAndLookUpEqualsAPlainScanThroughChangesBehindItsBack) {
    for (unsigned seed : {1u, 2u, 3u}) {
        // Each seed starts from nothing: the files go first, then the indexes in memory, so no
        // answer can carry over from the previous seed.
        fsRemoveTree(library.path);
        forgetListingIndexes();
        // One run as on a file system that keeps whole seconds only, where
        // most edits here leave size and times as they were.
        // and without the kernel's change reports.
        coarsenListingFileTimesForTests(seed == 3 ? 1'000'000'000LL : 0);
        // Seed 3 combines both handicaps, whole-second times and no watching, so it cannot depend
        // on either to notice an edit.
        watchListingFoldersForTests(seed != 3);
        RandomLibrary random(library.path, seed);
        random.build(80);
        expectSameAsPlainScan("built, seed " + std::to_string(seed));
        for (int round = 0; round < 12; ++round) {
            for (int i = 0; i < 4; ++i)
                random.mutate();
            expectSameAsPlainScan("round " + std::to_string(round));
            // True in rounds 3, 7 and 11, so the cache file is read back after the library has
            // been through 16, 32 and 48 changes.
            if (round % 4 == 3) {
                forgetListingIndexes(); // a new process, starting from the cache file
                expectSameAsPlainScan("after restart, round " + std::to_string(round));
            }
        }
    }
}

// Long enough for the lists to be read back on two threads.
TEST_F(ListingIndexTest, ALongLibraryListsAsAPlainScanFromItsFilesAndFromTheCache) {
    RandomLibrary random(library.path, 21);
    // With about 30% going to the trash, roughly 3150 of the 4500 land in the pages folder.
    random.build(4500);
    // Every stamp read from here on vouches for its content: only a file's
    // own stat tells a change.
    const ClockShift later(60'000'000'000LL);
    expectSameAsPlainScan("read from the files");
    forgetListingIndexes();
    expectSameAsPlainScan("loaded from the cache");
    for (int i = 0; i < 40; ++i)
        random.mutate();
    // Forgetting after the changes, with no list in between, means the cache on disk still
    // describes the older files. The differences have to be found while loading it.
    forgetListingIndexes();
    expectSameAsPlainScan("changed behind its back, then loaded from the cache");
}

TEST_F(ListingIndexTest, SameSizeSameTimeEditsAreSeenWhileRecentAndOnceSettled) {
    RandomLibrary random(library.path, 7);
    random.build(10);
    const std::string file = library.path + "/pages/same.json";
    // The titles used are four letters long, so the swap of a and b turns "aaaa" into "bbbb". The
    // slug "s" has neither letter, so the record can still be found after the edit.
    auto write = [&](const char* title) {
        fsWriteText(
            file,
            json::toText(Json{
                {"id", "same"}, {"slug", "s"}, {"title", title}, {"updatedAt", "2025-01-01T00:00:00.000Z"}}));
    };
    // Times kept in whole seconds, as some file systems do: an edit within
    // the same second leaves the stamp as it was.
    coarsenListingFileTimesForTests(1'000'000'000LL);
    watchListingFoldersForTests(false);
    const auto intoSecond = std::chrono::system_clock::now().time_since_epoch() % std::chrono::seconds(1);
    // Waits for the next second unless at least 300 ms of this one are left: 850 ms in, it sleeps
    // 150 ms; 300 ms in, it goes on at once. The write, the first look-up and the edit should fall
    // within the same second.
    if (intoSecond > std::chrono::milliseconds(700))
        std::this_thread::sleep_for(std::chrono::seconds(1) - intoSecond);
    write("aaaa");
    // Checks the test's own setup by the plain way first, so a failure below points at the index.
    ASSERT_EQ(PlainLibrary(library.path).findBySlug("s").value()["title"], "aaaa");
    // This look-up is needed, not just a check: it makes the index hold "aaaa" before the edit, so
    // there is an old answer that could wrongly be kept.
    ASSERT_EQ(findPageBySlug(library, "s").value()["title"], "aaaa");
    // Just written: the stamp cannot vouch for the content yet.
    editInPlaceSameSize(file);
    EXPECT_EQ(findPageBySlug(library, "s").value()["title"], "bbbb");
    coarsenListingFileTimesForTests(0);

    // Long settled: only the change time shows the edit.
    const ClockShift later(60'000'000'000LL);
    // Reads once more under the shifted clock, 60 seconds ahead, so that the index now holds
    // "bbbb" with a stamp old enough to be relied on.
    EXPECT_EQ(findPageBySlug(library, "s").value()["title"], "bbbb");
    std::this_thread::sleep_for(std::chrono::milliseconds(20)); // a later clock tick for the change time
    // The second swap brings back "aaaa" and the original key names. Size, inode and modification
    // time stay the same, and watching is still off.
    editInPlaceSameSize(file);
    EXPECT_EQ(findPageBySlug(library, "s").value()["title"], "aaaa");
    expectSameAsPlainScan("settled");
}

TEST_F(ListingIndexTest, ADamagedOrHalfWrittenCacheIsRebuiltSilently) {
    RandomLibrary random(library.path, 11);
    random.build(40);
    expectSameAsPlainScan("first");
    const std::string cache = library.path + "/" + kListingCacheName;
    const std::string good = fsReadText(cache).value();
    // Makes sure the cuts below, to half the length and to 40 bytes, really shorten the file.
    ASSERT_GT(good.size(), 64u);

    std::string flipped = good;
    // Flips one bit in the middle and leaves the length alone, so a check of the size would not
    // notice it.
    flipped[good.size() / 2] ^= 0x20;
    const std::string bad[] = {good.substr(0, good.size() / 2), flipped, "", std::string(good.size(), 'x'),
                               good.substr(0, 40)};
    for (const auto& text : bad) {
        fsWriteText(cache, text);
        // Without this the index in memory could answer and the damaged file would never be read.
        forgetListingIndexes();
        expectSameAsPlainScan("damaged cache of " + std::to_string(text.size()) + " bytes");
    }
    // A missing cache is written again by the next list.
    fsRemove(cache);
    forgetListingIndexes();
    // Called for its side effect; the list itself is not needed.
    listPages(library);
    EXPECT_TRUE(fsExists(cache));
}

TEST_F(ListingIndexTest, TheEntryStoreKeepsItsResultsThroughItsOwnChanges) {
    // Creates a page with a given id and returns the result, from which the checks below read the
    // slug.
    auto create = [&](const std::string& id, const std::string& title) {
        return createPage(library, Json{{"id", id}, {"html", "<p>x</p>"}, {"title", title}});
    };
    EXPECT_EQ(create("p1", "Hello, World!")["slug"], "hello-world");
    EXPECT_EQ(create("p2", "Hello, World!")["slug"], "hello-world-2");
    softDeletePage(library, Json{{"id", "p1"}});
    // Moving p1 to the trash freed its slug, so p3 gets "hello-world" and not "hello-world-3".
    EXPECT_EQ(create("p3", "Hello, World!")["slug"], "hello-world");
    expectSameAsPlainScan("after creates and a delete");
    restorePage(library, readTrashPageById(library, "p1").value());
    expectSameAsPlainScan("after restore");
    // p1 is back beside p2 and p3, although p3 took its slug in the meantime.
    EXPECT_EQ(listPages(library).size(), 3u);
    softDeletePage(library, Json{{"id", "p2"}});
    purgePage(library, "p2");
    expectSameAsPlainScan("after purge");
}

// The fast read agrees with the general one, the one that decides, on
// acceptance and on every kept value and its number type.
void expectSameRead(SummaryReader& reader, const std::string& text) {
    const auto fast = reader.read(text);
    const auto general = readSummaryFieldsGenerally(text);
    // An ASSERT in a helper ends only the helper, so a caller's loop goes on to its next text. It
    // also has to come before the values are used, since both must exist by then.
    ASSERT_EQ(fast.has_value(), general.has_value()) << text;
    if (fast) {
        EXPECT_TRUE(sameJson(*fast, *general)) << text << "\n" << fast->dump() << "\n" << general->dump();
    }
    // The whole record, as scans of the library read it.
    const auto whole = reader.parseWhole(text);
    const auto parsed = json::parse(text);
    // Unlike the summary read, this accepts any JSON value, so "[]" has a whole record here.
    ASSERT_EQ(whole.has_value(), parsed.has_value()) << text;
    if (whole) {
        EXPECT_TRUE(sameJson(*whole, *parsed)) << text;
    }
    // And without its content, as reports read it.
    const auto outline = reader.parseWholeExcept(text, "content");
    ASSERT_EQ(outline.has_value(), parsed.has_value()) << text;
    if (outline) {
        Json expected = *parsed;
        // Erasing by key is meant for objects only; other values are expected back unchanged.
        if (expected.is_object()) expected.erase("content");
        EXPECT_TRUE(sameJson(*outline, expected)) << text;
    }
}

TEST(SummaryReader, KeepsWhatAFullParseGivesTheListedFields) {
    const std::string texts[] = {
        R"({"id":"a","content":{"delta":{"ops":[{"insert":"x\n"}]},"text":"t\u00e9\"x"},"version":18446744073709551615})",
        R"({"slug":"a","slug":"b","content":{"text":"one"},"content":{"delta":{}}})",
        R"({"title":1e400,"tags":[[1,[2]],{"a":null}],"mergedInto":[{"x":1}],"other":{"deep":[1,2,3]}})",
        R"({"content":"plain","deletedAt":null,"updatedAt":-0.0})",
        // long texts: only what the preview shows is kept, unless legacy
        // merge markers may be in it
        "{\"content\":{\"text\":\"" + std::string(3000, 'x') + "\"}}",
        "{\"content\":{\"text\":\"" +
            [] {
                // Each round adds 7 bytes, 4 UTF-16 units and 3 code points, so 700 rounds make
                // 4900 bytes but 2800 units. A preview cut by the wrong measure, or in the middle
                // of a pair, would differ.
                std::string t;
                for (int i = 0; i < 700; ++i)
                    t += "\xF0\x9F\x98\x80"
                         "e\xCC\x81"; // two UTF-16 units, then one letter and its accent
                return t;
            }() +
            "\"}}",
        "{\"content\":{\"text\":\"" + std::string(3000, 'x') + "<!-- BEGIN-MERGED-FROM:a -->\"}}",
    };
    for (const auto& text : texts) {
        SCOPED_TRACE(text);
        const auto full = json::parse(text);
        const auto fields = readSummaryFields(text);
        // A text the full parse refuses must be refused by the field read too; there is then no
        // summary to compare.
        if (!full) {
            EXPECT_FALSE(fields);
            continue;
        }
        ASSERT_TRUE(fields);
        // The fields are read once and must be enough for both kinds of summary, live and trash.
        for (bool inTrash : {false, true})
            EXPECT_EQ(pageSummary(*fields, inTrash), pageSummary(*full, inTrash));
    }
    EXPECT_FALSE(readSummaryFields(R"({"id":"a")"));
    // Valid JSON, but not an object, so there are no fields to give.
    EXPECT_FALSE(readSummaryFields("[1]"));
}

TEST(SummaryReader, TheFastReadDecidesAsTheGeneralParse) {
    // `depth` counts the outer object as one level: nested(3, "1") gives {"tags":[[1]]}. It must
    // be at least 1, since depth - 1 is unsigned and would wrap around at 0.
    const auto nested = [](size_t depth, const char* inner) {
        return "{\"tags\":" + std::string(depth - 1, '[') + inner + std::string(depth - 1, ']') + "}";
    };
    // No outcome is written down for these texts: the general parse decides and the fast read has
    // to follow. The text with a trailing NUL needs the `s` suffix, as a plain literal would be
    // cut at that byte when made into a string.
    const std::string texts[] = {
        // numbers: the general parse makes "-0" signed and "0" unsigned, and
        // integers past 64 bits floating-point
        R"({"version":0,"tags":[-0,0,-0.0,0.0,1e-400,-1e-400,1E2,-5,5]})",
        R"({"version":-0})",
        R"({"version":18446744073709551616,"id":"a"})",
        R"({"version":-9223372036854775809})",
        R"({"version":123456789012345678901234567890})",
        R"({"version":9223372036854775808,"title":-9223372036854775808})",
        R"({"version":1.7976931348623157e308,"title":4.9e-324,"slug":0.1})",
        R"({"version":1e400})",
        R"({"other":1e400})",
        R"({"other":01})",
        R"({"other":1.})",
        R"({"other":-})",
        R"({"other":.5})",
        R"({"other":+1})",
        // strings and escapes, kept and skipped
        R"({"title":"\ud83d\ude00 \u0000 \/ \b\f\n\r\t"})",
        R"({"title":"\ud800"})",
        R"({"other":"\ud800"})",
        R"({"other":"\udc00x"})",
        R"({"other":"\x"})",
        "{\"other\":\"tab\there\"}",
        "{\"title\":\"bad \xff\"}",
        "{\"other\":\"bad \xc0\xaf\"}",
        "{\"other\":\"surrogate \xed\xa0\x80\"}",
        "{\"title\":\"max \xf4\x8f\xbf\xbf\"}",
        "{\"title\":\"past max \xf4\x90\x80\x80\"}",
        "\xef\xbb\xbf{\"id\":\"bom\"}",
        "{\"id\":\"nul\"}\0"s,
        "{\"id\":\"a\"} ",
        "{\"id\":\"a\"} x",
        "{\"id\":\"a\"}{}",
        " \t\r\n{\"id\" : \"a\" , \"slug\" : \"b\" }\n",
        "{\"id\":\"a\"\f}",
        // repeated keys, also inside kept values and inside content
        R"({"id":"a","content":{"text":"one","text":"two"},"id":"b","tags":[{"k":1,"j":2,"k":3}]})",
        R"({"content":{"text":"one"},"content":"flat","content":[1,{"text":2}]})",
        R"({"content":{"delta":{"text":"not this"},"text":{"deep":["kept"]}}})",
        // literals and structure
        R"({"deletedAt":true,"groupId":false,"sourceUrl":null,"other":[true,false,null]})",
        R"({"other":tru})",
        R"({"other":nul})",
        R"({"a":[1,]})",
        R"({"a":1,})",
        R"({,})",
        R"({})",
        R"([])",
        R"("text")",
        "",
        "{",
        nested(256, "1"),
        nested(257, "1"),
        nested(512, "1"),
        nested(513, "1"),
        nested(600, "1"),
    };
    // One reader serves all the texts, so anything left over from one, such as a refused text,
    // would show in the next.
    SummaryReader reader;
    for (const auto& text : texts)
        expectSameRead(reader, text);
}

// A list item, whichever way it is made, is the summary of the full parse,
// written; there is one exactly for the texts that parse as an object.
void expectListedAsSummary(SummaryReader& reader, const std::string& text, bool inTrash) {
    const auto listed = reader.listed(text, inTrash);
    const auto full = json::parse(text);
    ASSERT_EQ(listed.has_value(), full && full->is_object()) << text;
    if (!listed) return;
    const Json summary = pageSummary(*full, inTrash);
    EXPECT_EQ(listed->summaryText, json::toCompactText(summary)) << text;
    // Taken from the summary and not from the record, as sortSummaries does, so that the order of
    // the lists agrees.
    EXPECT_EQ(listed->sortKey, stringField(summary, "updatedAt")) << text;
    // Keeps an empty string apart from a missing or non-string value, which gives nullopt.
    const auto optionalString = [&](const char* key) -> std::optional<std::string> {
        const auto it = full->find(key);
        return it != full->end() && it->is_string() ? std::optional(it->get<std::string>()) : std::nullopt;
    };
    EXPECT_EQ(listed->keys.slug, optionalString("slug")) << text;
    EXPECT_EQ(listed->keys.recordId, optionalString("id")) << text;
    EXPECT_EQ(listed->keys.deletedAt, optionalString("deletedAt")) << text;
    // Independent of the key above: "deletedAt": false gives deleted as true but no deletedAt
    // text, as only null and absence mean not deleted.
    EXPECT_EQ(listed->keys.deleted, hasField(*full, "deletedAt")) << text;
    const auto merged = full->find("mergedInto");
    // Only an array with something in it counts as merged away; [] and values of other types do
    // not.
    EXPECT_EQ(listed->keys.mergedAway, merged != full->end() && merged->is_array() && !merged->empty())
        << text;
}

TEST(SummaryReader, AListedItemIsTheSummaryOfTheFullParse) {
    const std::string texts[] = {
        R"({"id":"a","slug":"s","title":"T \"q\" \u00e9\t","pageTypes":["concept"],"tags":["x","标签"],)"
        R"("content":{"delta":{"ops":[]},"text":"body"},"groupId":"g","sourceUrl":"https://e.x/?a=1&b=2",)"
        R"("createdAt":"2026-01-01T00:00:00.000Z","updatedAt":"2026-02-01T00:00:00.000Z","version":7})",
        R"({})",
        R"({"id":null,"slug":null,"title":null,"pageTypes":null,"tags":null,"content":null,"version":null})",
        R"({"pageTypes":[],"tags":"flat","content":"plain","groupId":true,"version":"3"})",
        R"({"pageTypes":"note","deletedAt":"2026-03-01T00:00:00.000Z","updatedAt":"2026-01-01T00:00:00.000Z"})",
        R"({"pageTypes":[1],"tags":[null]})",
        R"({"version":0})",
        R"({"version":-0})",
        R"({"version":-3,"title":18446744073709551615})",
        R"({"version":2.0})",
        R"({"id":"a","id":"b","content":{"text":"one","text":"two"},"content":{"text":"three"}})",
        R"({"content":{"text":{"deep":1}},"mergedInto":[{"x":1}],"deletedAt":false})",
        R"({"mergedInto":[],"deletedAt":null,"updatedAt":5})",
        "{\"content\":{\"text\":\"" + std::string(3000, 'x') + "<!-- BEGIN-MERGED-FROM:a -->\"}}",
        "{\"content\":{\"text\":\"" +
            [] {
                // The byte after each emoji is a raw control character, which JSON wants escaped
                // inside strings. Whether an item is made is again left to the full parse.
                std::string t;
                for (int i = 0; i < 300; ++i)
                    t += "\xF0\x9F\x98\x80\x01";
                return t;
            }() +
            "\"}}",
        "{\"title\":\"bad \xff\"}",
        "[1]",
        "{",
    };
    SummaryReader reader;
    for (const auto& text : texts)
        for (bool inTrash : {false, true})
            expectListedAsSummary(reader, text, inTrash);
    // The root can be empty because only fileText is used, which builds texts and touches no
    // files.
    RandomLibrary random("", 11);
    for (int i = 0; i < 2000; ++i) {
        // Used twice: it shapes the record, mainly how likely "deletedAt" is, and then selects the
        // kind of summary.
        const bool inTrash = i % 3 == 0;
        expectListedAsSummary(reader, random.fileText("p" + std::to_string(i), inTrash), inTrash);
    }
}

// Records broken byte by byte: every text either side of the line between
// accepted and refused.
TEST(SummaryReader, TheFastReadDecidesAsTheGeneralParseOnDamagedRecords) {
    RandomLibrary random("", 5);
    // A second engine for the damage keeps the number of edits from shifting which records are
    // generated.
    std::mt19937 rng(9);
    // Mostly characters with a meaning in JSON: structure, numbers, and letters of true, false and
    // null. The last three bytes are one that never occurs in UTF-8 and the two halves of a
    // two-byte letter, which break the encoding when placed alone.
    const std::string alphabet = "{}[]\":,\\ -+.0123456789eEtrufalsn\xff\xc3\xa9";
    SummaryReader reader;
    for (int i = 0; i < 3000; ++i) {
        std::string text = random.fileText("p" + std::to_string(i), i % 3 == 0);
        // One to three edits. An erase may empty the text, and the loop must stop then, as the
        // remainder by a size of zero is undefined.
        for (int edits = 1 + static_cast<int>(rng() % 3); edits > 0 && !text.empty(); --edits) {
            const size_t at = rng() % text.size();
            switch (rng() % 3) {
            case 0:
                text[at] = alphabet[rng() % alphabet.size()];
                break;
            case 1:
                // Removes one to three bytes, fewer when the end of the text comes first.
                text.erase(at, 1 + rng() % 3);
                break;
            default:
                // Inserts before an existing byte, so nothing is ever added after the last one.
                text.insert(at, 1, alphabet[rng() % alphabet.size()]);
            }
        }
        expectSameRead(reader, text);
    }
}

} // namespace
} // namespace brimvale::library
