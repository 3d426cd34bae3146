// SPDX-License-Identifier: MIT
#include "library/entry_store.h"

#include "content/plain_text.h"
#include "content/rich_text.h"
#include "library/file_layer.h"
#include "library/library_files.h"
#include "library/library_lock.h"
#include "library/listing_index.h"
#include "library/manifest.h"
#include "library/page_files.h"
#include "library/page_record.h"
#include "library/page_types.h"
#include "library/slug.h"
#include "library/storage_paths.h"
#include "library/summary_reader.h"
#include "support/errors.h"
#include "support/event_bus.h"
#include "support/log.h"
#include "support/timestamp.h"
#include "support/two_threads.h"

#include <algorithm>
#include <chrono>
#include <optional>
#include <unordered_set>
#include <vector>

namespace brimvale::library {

using json::Json;

namespace {

// Stores entries as JSON files and moves them between the live folder and the recycle bin.
// Operations that add, move or remove entries take the library lock, make sure a manifest exists,
// change the files and then apply a counter delta. Lists and slug lookups go through the listing
// index, reads by id open one file, and the bulk readers scan both folders. Public functions call
// each other with the lock held, so the code relies on a thread being able to take it again.
struct StoredRecord {
    std::string id; // from the file name
    Json record;
};

std::string folder(const LibraryContext& library, const char* name) {
    return library.path + "/" + name;
}

// A file that cannot be read (a folder, no permission) fails with its
// IoError rather than passing for a missing entry.
std::optional<Json> readRecord(const std::string& path) {
    const std::optional<std::string> text = fsReadText(path);
    if (!text) return std::nullopt;
    auto record = json::parse(*text);
    // Broken JSON, or a top level that is not an object, gives nothing just as a missing file
    // does, so callers report such an entry as not found.
    if (!record || !record->is_object()) return std::nullopt;
    return record;
}

// A list goes on past a file it cannot read: one bad file must not hide every
// other entry. The file is named in the log; a read by id still fails.
std::optional<std::string> readListedFile(const std::string& path) {
    try {
        return fsReadText(path);
    } catch (const IoError& e) {
        log::line("[library]", std::string("skipped an unreadable record: ") + e.what());
        return std::nullopt;
    }
}

std::unordered_set<std::string> liveIds(const LibraryContext& library) {
    return listingIndex(library.path).liveIds();
}

std::string requireId(const Json& object, const char* what) {
    // Only presence and type are checked here; an empty string passes, and whether the id suits a
    // file name is not decided at this point.
    const Json* id = jsonField(object, "id");
    if (!id || !id->is_string()) throw InvalidArgument(std::string(what) + ": id is required");
    return id->get<std::string>();
}

void writeRecord(const std::string& path, const Json& record) {
    fsWriteText(path, json::toText(record));
}

struct Purge {
    std::string id;
    std::string when; // the tombstone's deletedAt
};

// A page tombstone only for an entry that really left the recycle bin and
// has no live copy: a tombstone for a live id would delete it everywhere.
void recordPurges(const LibraryContext& library, const std::vector<Purge>& purges) {
    // The live set is read at the time of the call, so callers hold the lock across this and their
    // file changes. If a and b leave the bin and a is also live, only b gets a tombstone.
    const auto live = liveIds(library);
    std::vector<Tombstone> tombstones;
    for (const auto& purge : purges)
        if (!live.count(purge.id)) tombstones.push_back({purge.id, "page", purge.when});
    recordTombstones(library, tombstones);
}

std::vector<Purge> purgesAt(const std::vector<std::string>& ids, const std::string& when) {
    std::vector<Purge> purges;
    for (const auto& id : ids)
        purges.push_back({id, when});
    return purges;
}

// A manifest rebuilt in the middle of an operation would count the change
// and then apply its delta on top: make sure one exists before any file moves.
void prepareManifest(const LibraryContext& library) {
    // Called for its effect, the result is dropped. With 10 entries and no manifest, writing the
    // 11th first would let the rebuild count 11 and the delta of 1 then make it 12.
    loadManifest(library);
}

} // namespace

Json createPage(const LibraryContext& library, const Json& input) {
    const std::string id = requireId(input, "createPage");
    const std::string path = pageFilePath(library, StoragePaths::pages, id);
    // Has to be a named local: llm below is a reference that may bind to it, and it must live as
    // long as llm does.
    const Json emptyObject = Json::object();
    const Json* llmField = jsonField(input, "llmResponse");
    const Json& llm = llmField && llmField->is_object() ? *llmField : emptyObject;
    const std::string html = jsonString(input, "html");

    std::string title = content::trimSpace(jsonString(input, "title"));
    // The caller's title wins, then the suggested one, then a fixed placeholder. Trimming comes
    // before each test, so a title of blanks counts as none.
    if (title.empty()) title = content::trimSpace(jsonString(llm, "title"));
    if (title.empty()) title = "未命名";

    Json page = Json::object();
    {
        auto lock = lockLibrary(library.path);
        prepareManifest(library);
        ensureDir(folder(library, StoragePaths::pages));
        // Asked before the write, since afterwards the file exists either way: a new id adds 1 to
        // the page counter, a replaced one adds 0.
        const bool replaced = fsExists(path);
        // Taken once, so createdAt and updatedAt of a new page are equal.
        const std::string now = timestamp::now();
        page["schemaVersion"] = 2;
        page["id"] = id;
        page["slug"] = uniqueSlug(library, title);
        page["title"] = title;
        page["pageTypes"] =
            normalizeTypes(jsonField(llm, "pageTypes") ? llm["pageTypes"] : Json(), Json::array({"concept"}));
        Json contentRecord = Json::object();
        // Document and plain text come from the same html, so they start out in step; updatePage
        // keeps them so.
        contentRecord["delta"] = content::htmlToDocument(html);
        contentRecord["text"] = content::htmlToPlainText(html);
        page["content"] = std::move(contentRecord);
        const Json* tags = jsonField(llm, "tags");
        page["tags"] = tags && tags->is_array() ? *tags : Json::array();
        const Json* related = jsonField(llm, "relatedTopics");
        page["related"] = related && related->is_array() ? *related : Json::array();
        page["mergedFrom"] = Json::array();
        page["mergedInto"] = Json::array();
        const Json* groupId = jsonField(input, "groupId");
        page["groupId"] = groupId && groupId->is_string() ? *groupId : Json(nullptr);
        // Unlike groupId, which is stored as null when absent, an empty sourceUrl leaves the field
        // out.
        if (const std::string sourceUrl = jsonString(input, "sourceUrl"); !sourceUrl.empty())
            page["sourceUrl"] = sourceUrl;
        page["createdAt"] = now;
        page["updatedAt"] = now;
        // Nothing is carried over from a replaced file, so its count starts again from 1.
        page["version"] = 1;
        writeRecord(path, page);
        bumpManifest(library, {.pageDelta = replaced ? 0 : 1});
    }
    emitPagesChanged(library, "created", id);
    return page;
}

std::optional<Json> readPageById(const LibraryContext& library, const std::string& id) {
    const std::string path = pageFilePath(library, StoragePaths::pages, id);
    // A read needs the lock too, because it may write the record back below.
    auto lock = lockLibrary(library.path);
    const auto raw = readRecord(path);
    if (!raw) return std::nullopt;
    Json page = normalizePage(*raw);
    // Works on the normalised page in place and tells whether it changed anything. It is run
    // before the test below, not inside it, so an old schema version cannot short-circuit the
    // repair.
    const bool repaired = repairLegacyMergeText(page);
    const Json* version = jsonField(*raw, "schemaVersion");
    // Anything but the number 2 counts as old: a missing field, a 1, or the string "2".
    const bool upgraded = !version || !version->is_number() || version->get<double>() != 2;
    // Only the stored shape changes here: this step raises no event, and the entry stays where it
    // is, so no counter moves. A record already in shape costs no write.
    if (repaired || upgraded) writeRecord(path, page);
    return page;
}

std::optional<Json> findPageBySlug(const LibraryContext& library, const std::string& slug) {
    auto lock = lockLibrary(library.path);
    return listingIndex(library.path).findLiveBySlug(slug);
}

std::optional<Json> readPageBySlug(const LibraryContext& library, const std::string& slug) {
    // Held over both steps, so the page found by its slug cannot be moved away before it is read
    // by id.
    auto lock = lockLibrary(library.path);
    const auto summary = findPageBySlug(library, slug);
    if (!summary) return std::nullopt;
    return readPageById(library, jsonString(*summary, "id"));
}

std::optional<Json> readTrashPageById(const LibraryContext& library, const std::string& id) {
    // Unlike readPageById, this takes no lock and writes nothing back: the normalised form is only
    // in memory and the file keeps its old shape.
    const auto raw = readRecord(pageFilePath(library, StoragePaths::trash, id));
    if (!raw) return std::nullopt;
    return normalizePage(*raw);
}

std::optional<Json> readTrashPageBySlug(const LibraryContext& library, const std::string& slug) {
    auto lock = lockLibrary(library.path);
    const auto id = listingIndex(library.path).firstTrashIdBySlug(slug);
    if (!id) return std::nullopt;
    return readTrashPageById(library, *id);
}

Json listPages(const LibraryContext& library) {
    auto lock = lockLibrary(library.path);
    return listingIndex(library.path).listPages();
}

Json listTrash(const LibraryContext& library) {
    auto lock = lockLibrary(library.path);
    return listingIndex(library.path).listTrash();
}

namespace {

// Whether every string equal to the needle appears in JSON text either as it
// is or through a \u escape: true unless it needs another escape.
bool literalInJson(const std::string& needle) {
    // An empty needle would match every text, so it switches the filter off instead.
    if (needle.empty()) return false;
    // Control characters, quotes and backslashes must be escaped in JSON, and a slash may be:
    // "a/b" can stand in the file as "a\/b", which a plain search would miss. The bytes are read
    // as unsigned because UTF-8 bytes above 0x7F would be negative in a signed char and fall under
    // the 0x20 test.
    for (const unsigned char c : needle)
        if (c < 0x20 || c == '"' || c == '\\' || c == '/') return false;
    return true;
}

// Every parsable record of a folder that `keep` accepts by its text, each
// file read and parsed once; on two threads, since reading and parsing are
// all of a scan's time.
template <typename Keep>
std::vector<StoredRecord> scanWhere(const LibraryContext& library, const char* dir, const Keep& keep,
                                    bool withContent) {
    const std::string path = folder(library, dir);
    std::vector<std::string> names;
    for (auto& name : fsListFiles(path))
        if (isJsonName(name)) names.push_back(std::move(name));
    // One slot per name: the two threads write to different elements and need no lock between
    // them, and the output keeps the order of names whichever thread finishes first.
    std::vector<std::optional<Json>> records(names.size());
    forEachOnTwoThreads<SummaryReader>(names.size(), 64, [&](size_t i, SummaryReader& reader) {
        const auto text = readListedFile(path + "/" + names[i]);
        // keep runs on both threads at once, so it must not change shared state. It sees the raw
        // text, so a rejected file is never parsed.
        if (!text || !keep(*text)) return;
        auto record = withContent ? reader.parseWhole(*text) : reader.parseWholeExcept(*text, "content");
        if (record && record->is_object()) records[i] = std::move(*record);
    });
    std::vector<StoredRecord> out;
    // Cuts the five characters of ".json": "ab.json" gives "ab". The id is the file's name even if
    // the record holds another, and empty slots, skipped or broken files, drop out here.
    for (size_t i = 0; i < names.size(); ++i)
        if (records[i]) out.push_back({names[i].substr(0, names[i].size() - 5), std::move(*records[i])});
    return out;
}

// Declared ahead because the public readers below call it before its body. An empty list of
// needles means every record.
Json readPages(const LibraryContext& library, const std::vector<std::string>& needles, bool withContent);

} // namespace

Json readAllPages(const LibraryContext& library) {
    return readPages(library, {}, true);
}

Json readAllPagesWithoutContent(const LibraryContext& library) {
    Json all = readPages(library, {}, false);
    // The parser was told to leave the content out; this makes sure the key is gone whatever
    // normalizePage put in its place.
    for (Json& page : all)
        page.erase("content");
    return all;
}

Json readPagesMentioning(const LibraryContext& library, const std::vector<std::string>& needles) {
    return readPages(library, needles, true);
}

namespace {

Json readPages(const LibraryContext& library, const std::vector<std::string>& needles, bool withContent) {
    // One needle that may be escaped turns the filter off for all: with "p1" and "a/b" every
    // record is kept. The result can then hold too many records but never too few.
    const bool filtered = !needles.empty() && std::all_of(needles.begin(), needles.end(), literalInJson);
    const auto mentions = [&](const std::string& text) {
        if (!filtered || text.find("\\u") != std::string::npos) return true;
        for (const auto& needle : needles)
            if (text.find(needle) != std::string::npos) return true;
        return false;
    };
    // Covers both scans, so an entry moved between the folders meanwhile is neither missed nor
    // listed twice.
    auto lock = lockLibrary(library.path);
    Json all = Json::array();
    std::unordered_set<std::string> seen;
    for (auto& item : scanWhere(library, StoragePaths::pages, mentions, withContent)) {
        // Holds file-name ids of live records that parsed, so a broken live file does not hide a
        // good copy in the bin.
        seen.insert(item.id);
        all.push_back(normalizePage(item.record));
    }
    for (auto& item : scanWhere(library, StoragePaths::trash, mentions, withContent)) {
        if (seen.count(item.id)) continue;
        // A live copy left out by the filter still hides this one, if it
        // parses.
        if (filtered) {
            // Say p1 is in both folders and only the bin copy has the needle: the live one never
            // reached seen, so it is read again here and the bin copy is dropped. Without a filter
            // seen is already complete and this extra read is not needed.
            const auto live = readListedFile(folder(library, StoragePaths::pages) + "/" + item.id + ".json");
            if (live) {
                const auto record = json::parse(*live);
                if (record && record->is_object()) continue;
            }
        }
        all.push_back(normalizePage(item.record));
    }
    return all;
}

} // namespace

Json updatePage(const LibraryContext& library, const Json& input, std::optional<double> expectedVersion) {
    const std::string id = requireId(input, "updatePage");
    const std::string path = pageFilePath(library, StoragePaths::pages, id);
    Json page;
    {
        auto lock = lockLibrary(library.path);
        // Read through readPageById so that the edits below start from a normalised record. From
        // here to the write only this copy changes, so a throw on the way leaves the edit unsaved.
        auto stored = readPageById(library, id);
        if (!stored) throw Error("Error", "Page not found: " + id);
        page = std::move(*stored);
        // Compared under the same lock as the write, so no other save can slip in between. A
        // stored version that is missing or not a number is a conflict as well.
        if (expectedVersion) {
            const Json* version = jsonField(page, "version");
            if (!version || !version->is_number() || version->get<double>() != *expectedVersion)
                throw Error("VersionConflict", "档案已在别处修改，请重新打开后再保存");
        }

        const std::string oldTitle = jsonString(page, "title");
        std::string title = content::trimSpace(jsonString(input, "title"));
        // A blank or missing title means no change, not an empty title.
        if (title.empty()) title = oldTitle;
        // Redone only when the title really differs, so saving the body or the tags leaves the
        // page's slug alone.
        if (title != oldTitle) page["slug"] = uniqueSlug(library, title, id);
        page["title"] = title;

        // Without a document the content stays: a title or tag change must
        // not wipe the body.
        if (const Json* delta = jsonField(input, "delta")) {
            if (!delta->is_object()) throw InvalidArgument("updatePage: delta must be a document");
            if (!page["content"].is_object()) page["content"] = Json::object();
            page["content"]["delta"] = *delta;
            // Always derived from the new document; plain text sent along in the input is not
            // used.
            page["content"]["text"] = content::documentToPlainText(*delta);
        }

        const Json* llm = jsonField(input, "llmResponse");
        // An llmResponse object decides the tags alone: an empty one stores an empty list, and
        // tags in the input are looked at only when there is no such object. Without either, the
        // stored tags stay.
        if (llm && llm->is_object()) {
            page["pageTypes"] = normalizeTypes(jsonField(*llm, "pageTypes") ? (*llm)["pageTypes"] : Json(),
                                               effectiveTypes(page));
            const Json* tags = jsonField(*llm, "tags");
            page["tags"] = tags && tags->is_array() ? *tags : Json::array();
        } else if (const Json* tags = jsonField(input, "tags"); tags && tags->is_array()) {
            page["tags"] = *tags;
        }
        page["updatedAt"] = timestamp::now();
        // The expectedVersion check relies on this number moving on with each save, so that
        // editors holding the earlier one are refused.
        page["version"] = nextVersion(page);
        // The entry stays in its folder, so no counter changes and the manifest needs no bump.
        writeRecord(path, page);
    }
    emitPagesChanged(library, "updated", id);
    return page;
}

void softDeletePage(const LibraryContext& library, const Json& page) {
    const std::string id = requireId(page, "softDeletePage");
    const std::string livePath = pageFilePath(library, StoragePaths::pages, id);
    const std::string trashPath = pageFilePath(library, StoragePaths::trash, id);
    {
        auto lock = lockLibrary(library.path);
        // The caller's copy may be stale: what moves is the record as stored.
        auto stored = readRecord(livePath);
        if (!stored) throw Error("Error", "Page not found: " + id);
        prepareManifest(library);
        ensureDir(folder(library, StoragePaths::trash));
        const std::string deletedAt = timestamp::now();
        (*stored)["deletedAt"] = deletedAt;
        // Asked before the write: if the bin already holds this id, its file is overwritten and
        // the bin counter must not grow.
        const bool trashExisted = fsExists(trashPath);
        // The bin copy is written before the live file goes, so stopping in between leaves two
        // copies rather than none, and the bulk readers then show the live one.
        writeRecord(trashPath, *stored);
        fsRemove(livePath);
        const Json manifest = loadManifest(library);
        // The bin's oldest date is the smaller of the stored one and this deletion, or this one
        // when none is stored. Dates are compared as text, which relies on the timestamp format
        // sorting in time order.
        const std::string storedOldest = jsonString(manifest, "trashOldestAt");
        bumpManifest(
            library,
            {.pageDelta = -1,
             .trashDelta = trashExisted ? 0 : 1,
             .trashOldestAt = !storedOldest.empty() && storedOldest < deletedAt ? storedOldest : deletedAt});
    }
    emitPagesChanged(library, "soft-deleted", id);
}

Json restorePage(const LibraryContext& library, const Json& page, const Json& llmResponse) {
    const std::string id = requireId(page, "restorePage");
    const std::string livePath = pageFilePath(library, StoragePaths::pages, id);
    const std::string trashPath = pageFilePath(library, StoragePaths::trash, id);
    // What gets written is the caller's page, not the file in the bin, so the caller must pass the
    // whole record, such as readTrashPageById gives, and not just an id.
    Json record = page;
    {
        auto lock = lockLibrary(library.path);
        prepareManifest(library);
        ensureDir(folder(library, StoragePaths::pages));
        // The default argument is null and skips this. Empty titles and empty type lists are
        // passed over, but an empty tags array does replace the stored tags.
        if (llmResponse.is_object()) {
            if (const std::string title = jsonString(llmResponse, "title"); !title.empty())
                record["title"] = title;
            if (const Json* types = jsonField(llmResponse, "pageTypes");
                types && types->is_array() && !types->empty())
                record["pageTypes"] = normalizeTypes(*types, effectiveTypes(record));
            if (const Json* tags = jsonField(llmResponse, "tags"); tags && tags->is_array())
                record["tags"] = *tags;
        }
        // New topics replace the related list; otherwise the old list stays, and a field that is
        // missing or not an array becomes an empty one.
        const Json* topics = llmResponse.is_object() ? jsonField(llmResponse, "relatedTopics") : nullptr;
        const Json* related = jsonField(record, "related");
        if (topics && topics->is_array())
            record["related"] = *topics;
        else
            record["related"] = related && related->is_array() ? *related : Json::array();
        record.erase("deletedAt");
        record["updatedAt"] = timestamp::now();
        record["version"] = nextVersion(record);

        // Both are asked before files move, as the deltas depend on the state found: with a copy
        // in each folder the page count stays and the bin loses 1.
        const bool liveExisted = fsExists(livePath);
        const bool trashExisted = fsExists(trashPath);
        // Live file first, then the removal, so stopping in between cannot lose the entry.
        writeRecord(livePath, record);
        fsRemove(trashPath);
        // The oldest date is worked out after the bin file is gone, otherwise the restored entry
        // could still supply it.
        bumpManifest(library, {.pageDelta = liveExisted ? 0 : 1,
                               .trashDelta = trashExisted ? -1 : 0,
                               .trashOldestAt = oldestTrashDeletedAt(library)});
    }
    emitPagesChanged(library, "restored", id);
    return record;
}

void purgePage(const LibraryContext& library, const std::string& id) {
    const std::string trashPath = pageFilePath(library, StoragePaths::trash, id);
    {
        auto lock = lockLibrary(library.path);
        // Without a file in the bin neither tombstone nor counter changes, though the event below
        // is still raised.
        if (fsExists(trashPath)) {
            prepareManifest(library);
            // Carries the present time, as this purge is a decision made now; cleanupExpiredTrash
            // uses the entry's own deletion time instead. An id that is also live loses only its
            // bin copy and gets no tombstone.
            recordPurges(library, {{id, timestamp::now()}});
            fsRemove(trashPath);
            bumpManifest(library, {.trashDelta = -1, .trashOldestAt = oldestTrashDeletedAt(library)});
        }
    }
    emitPagesChanged(library, "purged", id);
}

void emptyTrash(const LibraryContext& library) {
    {
        auto lock = lockLibrary(library.path);
        prepareManifest(library);
        const std::string dir = folder(library, StoragePaths::trash);
        std::vector<std::string> ids;
        for (const auto& name : fsListFiles(dir)) {
            // Other files in the folder are neither removed nor counted.
            if (!isJsonName(name)) continue;
            fsRemove(dir + "/" + name);
            ids.push_back(name.substr(0, name.size() - 5));
        }
        // All ids share one time, and those with a live copy are left out by recordPurges.
        recordPurges(library, purgesAt(ids, timestamp::now()));
        // The cast comes before the minus because size() is unsigned: three ids must give -3, not
        // a huge positive number.
        bumpManifest(library, {.trashDelta = -static_cast<long long>(ids.size())});
    }
    emitPagesChanged(library, "trash-emptied", std::nullopt);
}

int cleanupExpiredTrash(const LibraryContext& library, int days) {
    const auto started = timestamp::Clock::now();
    // With 30 days, an entry deleted 31 days ago is due and one deleted 29 days ago is not; one
    // exactly at the cutoff stays, as the test below is strict.
    const std::string cutoff = timestamp::format(started - std::chrono::hours(24) * days);
    auto lock = lockLibrary(library.path);
    prepareManifest(library);
    const std::string dir = folder(library, StoragePaths::trash);
    // Each tombstone carries the entry's own deletion time, not this run's:
    // a machine back after a month must not purge, everywhere, an entry
    // another machine restored and edited meanwhile.
    std::vector<Purge> removed;
    for (const auto& item : listingIndex(library.path).trashDeletions()) {
        // An entry without a date is kept: its empty string would sort before every cutoff and
        // make it look long overdue.
        if (item.deletedAt.empty() || !(item.deletedAt < cutoff)) continue;
        // A merged-away entry lives on nowhere else but in a few key-point
        // lines of its target: only the user may purge it.
        if (item.mergedAway) continue;
        fsRemove(dir + "/" + item.id + ".json");
        removed.push_back({item.id, item.deletedAt});
    }
    // A run with nothing due leaves tombstones and counters untouched.
    if (!removed.empty()) {
        recordPurges(library, removed);
        bumpManifest(library, {.trashDelta = -static_cast<long long>(removed.size()),
                               .trashOldestAt = oldestTrashDeletedAt(library)});
    }
    return static_cast<int>(removed.size());
}

std::optional<std::string> oldestTrashDeletedAt(const LibraryContext& library) {
    auto lock = lockLibrary(library.path);
    std::optional<std::string> oldest;
    // Undated entries are skipped, as an empty string would win every comparison. A bin that is
    // empty or has no dated entry gives nothing.
    for (const auto& item : listingIndex(library.path).trashDeletions())
        if (!item.deletedAt.empty() && (!oldest || item.deletedAt < *oldest)) oldest = item.deletedAt;
    return oldest;
}

} // namespace brimvale::library
