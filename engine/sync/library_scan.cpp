// SPDX-License-Identifier: MIT
#include "sync/library_scan.h"

#include "library/file_layer.h"
#include "library/library_files.h"
#include "library/library_lock.h"
#include "library/manifest.h"
#include "library/storage_paths.h"
#include "support/errors.h"
#include "support/event_bus.h"
#include "support/log.h"
#include "support/timestamp.h"
#include "sync/sync_files.h"
#include "sync/sync_names.h"

#include <algorithm>

namespace brimvale::sync {

using json::Json;
using library::StoragePaths;

namespace {

using library::isJsonName;

// Reads the library folder into the view that a merge works on, and writes a finished merge plan
// back to disk. scanLibrary produces the local view, keepUnsentLosers compares that view with the
// plan and adds copies of local pages that would be lost, and applyMergePlan carries the plan out,
// so the copies have to be added before it runs. Records are keyed by the id inside them, and that
// id later becomes their file name. Scanning and applying each take the library lock themselves.
std::optional<std::string> idOf(const Json& record) {
    const auto it = record.find("id");
    // The type test has to come before get_ref, which throws on a value that is not a string.
    if (it == record.end() || !it->is_string() || it->get_ref<const std::string&>().empty())
        return std::nullopt;
    return it->get<std::string>();
}

// Each file is parsed in its own try, so one bad file costs only itself. Records go in by id and
// not by file name: of two files with the same id, the one listed last wins.
void scanFolder(const std::string& dir, bool live, vault::RecordMap& into) {
    for (const auto& name : library::fsListFiles(dir)) {
        if (!isJsonName(name)) continue;
        std::optional<Json> record;
        try {
            if (const auto text = library::fsReadText(dir + "/" + name)) record = json::parse(*text);
        } catch (const std::exception&) {
            continue;
        }
        if (!record || !record->is_object()) continue;
        const auto id = idOf(*record);
        if (!id) continue;
        // A deletedAt that is present but null still counts as live. The trash scan passes live as
        // false and keeps records with or without the field.
        if (live && record->contains("deletedAt") && !(*record)["deletedAt"].is_null()) continue;
        into[*id] = std::move(*record);
    }
}

// Ids from a plan are joined into paths by applyMergePlan, so each one has to pass here first.
void requireRecordId(const std::string& id) {
    if (!isRecordId(id)) throw InvalidArgument("refused record id from sync: " + id);
}

} // namespace

ScannedLibrary scanLibrary(const std::string& libraryPath) {
    ScannedLibrary out;
    // Held until the function returns, so code that takes the same lock cannot move a record
    // between pages/ and trash/ while the two folders are being read.
    auto lock = library::lockLibrary(libraryPath);
    scanFolder(libraryPath + "/" + StoragePaths::pages, true, out.view.pages);
    scanFolder(libraryPath + "/" + StoragePaths::trash, false, out.view.trash);
    const library::LibraryContext context{libraryPath, "", nullptr};
    // A failure here is logged and the scan goes on without the groups, whereas an exception from
    // reading the tombstones below ends the whole scan.
    try {
        for (const Json& group : library::readGroups(context))
            if (const auto id = group.is_object() ? idOf(group) : std::nullopt) out.view.groups[*id] = group;
    } catch (const std::exception& error) {
        log::line("[sync]", std::string("groups unreadable, read as none: ") + error.what());
    }
    for (const auto& tombstone : library::readTombstones(context))
        out.view.tombstones[tombstone.id] = tombstone.toJson();
    for (const auto& name : library::fsListFiles(libraryPath + "/" + StoragePaths::media))
        if (const auto hash = mediaHashOfFileName(name)) {
            out.view.mediaHashes.insert(*hash);
            // When two file names give the same hash, emplace keeps the one listed first.
            out.mediaFiles.emplace(*hash, name);
        }
    return out;
}

void keepUnsentLosers(vault::MergePlan& plan, const vault::LibraryView& local,
                      const std::optional<vault::Fingerprints>& lastSent) {
    // Ids the plan already copies. applyMergePlan names a copy by its id and one shared stamp, so
    // a second copy of the same id would land on the same file.
    vault::IdSet copied;
    for (const Json& copy : plan.conflictCopies)
        if (const auto id = idOf(copy)) copied.insert(*id);
    for (const auto& [id, page] : local.pages) {
        if (copied.count(id)) continue;
        // Without a lastSent record no page can be ruled out as sent, so each one goes on to the
        // comparison with its winner.
        if (lastSent) {
            const auto sent = lastSent->find(id);
            if (sent != lastSent->end() && sent->second == vault::fingerprintOf(page)) continue;
        }
        // The trash is looked up second and so overrides a page with the same id. If the winner
        // stays null, the merged view has dropped the record altogether and the local page is
        // still copied.
        const Json* winner = nullptr;
        if (const auto it = plan.view.pages.find(id); it != plan.view.pages.end()) winner = &it->second;
        if (const auto it = plan.view.trash.find(id); it != plan.view.trash.end()) winner = &it->second;
        if (winner && vault::contentKey(*winner) == vault::contentKey(page)) continue;
        plan.conflictCopies.push_back(page);
        // Set so that a plan which only gained a copy also counts as having something to write.
        plan.changed = true;
    }
}

int applyMergePlan(const library::LibraryContext& library, const vault::MergePlan& plan) {
    // All ids are checked before the lock is taken and before any folder or file is touched, so a
    // refused id leaves the library exactly as it was.
    for (const Json& page : plan.pageWrites)
        requireRecordId(idOf(page).value_or(""));
    for (const Json& page : plan.trashWrites)
        requireRecordId(idOf(page).value_or(""));
    for (const Json& page : plan.conflictCopies)
        requireRecordId(idOf(page).value_or(""));
    for (const auto* ids : {&plan.moveToTrash, &plan.moveToPages, &plan.purge})
        for (const auto& id : *ids)
            requireRecordId(id);

    const std::string root = library.path;
    const std::string pages = root + "/" + StoragePaths::pages;
    const std::string trash = root + "/" + StoragePaths::trash;
    auto lock = library::lockLibrary(root);
    library::ensureDir(pages);
    library::ensureDir(trash);

    // A first restore writes every entry: one flush for all of them.
    library::FileWriteBatch writes;
    const std::string stamp = conflictStamp();
    for (const Json& page : plan.conflictCopies)
        writes.add(root + "/" + kConflictsDir + "/" + *idOf(page) + "-" + stamp + ".json",
                   json::toText(page));
    for (const Json& page : plan.pageWrites)
        writes.add(pages + "/" + *idOf(page) + ".json", json::toText(page));
    for (const Json& page : plan.trashWrites)
        writes.add(trash + "/" + *idOf(page) + ".json", json::toText(page));
    // The writes are committed before anything is removed. A record written to one folder and
    // removed from the other is therefore never absent from both, and if the commit throws, no
    // removal happens.
    writes.commit();
    // Only the old file is removed here; the file in the other folder has to come from the plan's
    // writes above.
    for (const auto& id : plan.moveToTrash)
        library::fsRemove(pages + "/" + id + ".json");
    for (const auto& id : plan.moveToPages)
        library::fsRemove(trash + "/" + id + ".json");
    for (const auto& id : plan.purge) {
        library::fsRemove(pages + "/" + id + ".json");
        library::fsRemove(trash + "/" + id + ".json");
    }
    if (plan.groupsChanged) {
        Json groups = Json::array();
        for (const auto& entry : plan.view.groups)
            groups.push_back(entry.second);
        library::writeGroups(library, groups);
    }
    if (plan.tombstonesChanged) {
        std::vector<library::Tombstone> tombstones;
        // Entries that fromJson cannot turn into a tombstone are left out of the written list.
        for (const auto& entry : plan.view.tombstones)
            if (auto tombstone = library::Tombstone::fromJson(entry.second)) tombstones.push_back(*tombstone);
        library::writeTombstones(library, std::move(tombstones));
    }

    Json manifest = library::loadManifest(library);
    // The counters come from the merged view and not from counting files, so they are right only
    // if the plan's writes and removals bring the folders to that view.
    manifest["pageCount"] = plan.view.pages.size();
    manifest["trashCount"] = plan.view.trash.size();
    manifest["groupCount"] = plan.view.groups.size();
    manifest["updatedAt"] = timestamp::now();
    std::optional<std::string> oldest;
    for (const auto& entry : plan.view.trash) {
        const auto it = entry.second.find("deletedAt");
        if (it == entry.second.end() || !it->is_string() || it->get_ref<const std::string&>().empty())
            continue;
        // Timestamps are compared as text, which follows time order as long as they share one
        // format: "2025-03-04T..." sorts before "2025-03-05T...". Trash entries without a usable
        // deletedAt were skipped above.
        if (!oldest || it->get_ref<const std::string&>() < *oldest) oldest = it->get<std::string>();
    }
    // The manifest was loaded from disk and may hold an earlier value, so the field has to be
    // erased when no dated trash entry is left.
    if (oldest)
        manifest["trashOldestAt"] = *oldest;
    else
        manifest.erase("trashOldestAt");
    library::writeManifest(library, manifest);
    return static_cast<int>(plan.conflictCopies.size());
}

int conflictCopyCount(const std::string& libraryPath) {
    int count = 0;
    try {
        for (const auto& name : library::fsListFiles(libraryPath + "/" + kConflictsDir))
            if (isJsonName(name)) ++count;
    } catch (const std::exception&) {
    }
    return count;
}

std::string conflictStamp() {
    std::string stamp = timestamp::now();
    // Colons are not allowed in file names on some systems. With the dots replaced too, the only
    // dot in a copy's name is the one before json.
    std::replace(stamp.begin(), stamp.end(), ':', '-');
    std::replace(stamp.begin(), stamp.end(), '.', '-');
    return stamp;
}

} // namespace brimvale::sync
