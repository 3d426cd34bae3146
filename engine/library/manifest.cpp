// SPDX-License-Identifier: MIT
#include "library/manifest.h"

#include "library/change_journal.h"
#include "library/file_layer.h"
#include "library/library_files.h"
#include "library/library_lock.h"
#include "library/listing_index.h"
#include "library/storage_paths.h"
#include "support/errors.h"
#include "support/ids.h"
#include "support/timestamp.h"

#include <algorithm>

namespace brimvale::library {

using json::Json;

namespace {

// Keeps the library's manifest, a JSON summary of its counters, in step with the pages, trash and
// groups on disk. Loading accepts a stored manifest of schema version 2 and otherwise falls
// through to a rebuild that counts the folders. Later changes either add deltas to the stored
// counters or replace them with a recount. The exported functions take the library lock and then
// call one another while holding it, so the code relies on one thread being able to take that lock
// again.
std::string manifestPath(const LibraryContext& library) {
    return library.path + "/" + StoragePaths::manifest;
}

// A missing or non-numeric counter reads as 0. The value goes through double, so 3 and 3.0 both
// give 3, and a fraction is cut off.
long long counter(const Json& manifest, const char* key) {
    const auto it = manifest.find(key);
    if (it == manifest.end() || !it->is_number()) return 0;
    return static_cast<long long>(it->get<double>());
}

} // namespace

Json loadManifest(const LibraryContext& library) {
    auto lock = lockLibrary(library.path);
    if (const auto text = fsReadText(manifestPath(library))) {
        if (auto manifest = json::parse(*text); manifest && manifest->is_object()) {
            const auto version = manifest->find("schemaVersion");
            // Comparing as double lets both 2 and 2.0 pass. The fallback below hands over no
            // libraryId, so a library whose manifest was lost gets a new id along with its fresh
            // counts.
            if (version != manifest->end() && version->is_number() && version->get<double>() == 2)
                return *manifest;
        }
    }
    return rebuildManifest(library);
}

void writeManifest(const LibraryContext& library, const Json& manifest) {
    auto lock = lockLibrary(library.path);
    fsWriteText(manifestPath(library), json::toText(manifest));
}

namespace {

// Every counter but the merge links, without parsing a record: names from
// the folders, the oldest deletion from the listing index (which a start-up
// reads anyway), the groups.
LibraryCounts countEntries(const LibraryContext& library) {
    LibraryCounts counts;
    const auto names = [&](const char* folder) {
        long long count = 0;
        for (const auto& name : fsListFiles(library.path + "/" + folder))
            if (!isLeftoverName(name)) ++count;
        return count;
    };
    counts.pages = names(StoragePaths::pages);
    counts.trash = names(StoragePaths::trash);
    // Dates are compared as text, which needs one fixed timestamp format:
    // "2025-01-01T00:00:00.000Z" sorts before "2025-03-01T08:15:30.123Z". Undated deletions are
    // passed over, and trashOldestAt stays unset when there is no dated one.
    for (const auto& deletion : listingIndex(library.path).trashDeletions())
        if (!deletion.deletedAt.empty() &&
            (!counts.trashOldestAt || deletion.deletedAt < *counts.trashOldestAt))
            counts.trashOldestAt = deletion.deletedAt;
    try {
        for (const Json& group : readGroups(library))
            if (group.is_object()) ++counts.groups;
    } catch (const IoError&) {
        // An unreadable groups file counts none; its own reader reports it.
    }
    return counts;
}

} // namespace

// One merge adds 2 here, one link in the target's mergedFrom and one in the source's mergedInto,
// which matches the delta that mergePageInto applies.
LibraryCounts countLibrary(const LibraryContext& library) {
    auto lock = lockLibrary(library.path);
    LibraryCounts counts = countEntries(library);
    // Merge links are counted in every parsable record of both folders.
    for (const char* folder : {StoragePaths::pages, StoragePaths::trash}) {
        const std::string dir = library.path + "/" + folder;
        for (const auto& name : fsListFiles(dir)) {
            if (isLeftoverName(name) || !isJsonName(name)) continue;
            std::optional<Json> record;
            // A record that cannot be read leaves the optional empty and is skipped below, so one
            // bad entry does not stop the count.
            try {
                if (const auto text = fsReadText(dir + "/" + name)) record = json::parse(*text);
            } catch (const std::exception&) {
            }
            if (!record || !record->is_object()) continue;
            for (const char* key : {"mergedFrom", "mergedInto"}) {
                const auto it = record->find(key);
                if (it != record->end() && it->is_array())
                    counts.relations += static_cast<long long>(it->size());
            }
        }
    }
    return counts;
}

Json rebuildManifest(const LibraryContext& library, const std::optional<std::string>& libraryId) {
    auto lock = lockLibrary(library.path);
    ensureDir(library.path);
    ensureDir(library.path + "/" + StoragePaths::pages);
    ensureDir(library.path + "/" + StoragePaths::trash);
    // counts.groups is deliberately not carried over below. If a bump had to rebuild first and the
    // rebuild counted the group just written, the +1 on top would store 2 for a single group.
    const LibraryCounts counts = countLibrary(library);

    const std::string now = timestamp::now();
    Json manifest = Json::object();
    manifest["schemaVersion"] = 2;
    manifest["libraryId"] = libraryId ? *libraryId : newId();
    manifest["userId"] = library.userIdHint;
    manifest["createdAt"] = now;
    manifest["updatedAt"] = now;
    manifest["pageCount"] = counts.pages;
    manifest["trashCount"] = counts.trash;
    // Operations write groups before bumping the count.
    manifest["groupCount"] = 0;
    manifest["relationCount"] = counts.relations;
    if (counts.trashOldestAt) manifest["trashOldestAt"] = *counts.trashOldestAt;
    writeManifest(library, manifest);
    return manifest;
}

Json recountManifest(const LibraryContext& library) {
    auto lock = lockLibrary(library.path);
    Json manifest = loadManifest(library);
    const LibraryCounts counts = countEntries(library);
    // The recount goes into a copy so that it can be compared with the stored manifest before
    // anything is written.
    Json counted = manifest;
    counted["pageCount"] = counts.pages;
    counted["trashCount"] = counts.trash;
    counted["groupCount"] = counts.groups;
    if (counts.trashOldestAt)
        counted["trashOldestAt"] = *counts.trashOldestAt;
    else
        counted.erase("trashOldestAt");
    // The comparison must come before updatedAt is renewed, or the two would differ by their time
    // alone and each call would write.
    if (counted == manifest) return manifest;
    counted["updatedAt"] = timestamp::now();
    writeManifest(library, counted);
    return counted;
}

// With no usable manifest on disk, the load below counts the folders as they are now. Callers
// therefore load the manifest before they move files, or a move would be counted and then applied
// again as a delta. Even empty deltas renew updatedAt.
Json bumpManifest(const LibraryContext& library, const ManifestDeltas& deltas) {
    auto lock = lockLibrary(library.path);
    Json manifest = loadManifest(library);
    manifest["updatedAt"] = timestamp::now();
    manifest["groupCount"] =
        std::max(0LL, counter(manifest, "groupCount") + deltas.groupCountDelta.value_or(0));
    manifest["relationCount"] =
        std::max(0LL, counter(manifest, "relationCount") + deltas.relationCountDelta.value_or(0));
    if (deltas.pageDelta)
        manifest["pageCount"] = std::max(0LL, counter(manifest, "pageCount") + *deltas.pageDelta);
    if (deltas.trashDelta)
        manifest["trashCount"] = std::max(0LL, counter(manifest, "trashCount") + *deltas.trashDelta);
    // A date from the caller wins. Otherwise the old date is dropped once the count, already
    // updated above, has reached 0; with entries left and no new date, the stored one stays.
    if (deltas.trashOldestAt)
        manifest["trashOldestAt"] = *deltas.trashOldestAt;
    else if (deltas.trashDelta && counter(manifest, "trashCount") == 0)
        manifest.erase("trashOldestAt");
    writeManifest(library, manifest);
    return manifest;
}

} // namespace brimvale::library
