// SPDX-License-Identifier: MIT
#include "library/library_recovery.h"

#include "library/change_journal.h"
#include "library/file_layer.h"
#include "library/library_lock.h"
#include "library/manifest.h"
#include "library/page_files.h"
#include "library/storage_paths.h"
#include "support/json_text.h"
#include "support/log.h"

namespace brimvale::library {

using json::Json;

namespace {

std::optional<Json> readObject(const std::string& path) {
    try {
        if (const auto text = fsReadText(path))
            if (auto record = json::parse(*text); record && record->is_object()) return record;
    } catch (const std::exception&) {
    }
    return std::nullopt;
}

double versionOf(const Json& record) {
    const Json* version = jsonField(record, "version");
    return version && version->is_number() ? version->get<double>() : 0;
}

void removeLeftovers(const std::string& dir) {
    for (const auto& name : fsListFiles(dir))
        if (isLeftoverName(name)) fsRemove(dir + "/" + name);
}

// Moving to the recycle bin writes the bin's copy first, at the same or a
// higher version; bringing back writes the live copy first, at a higher one.
// So the live copy is the newer one only when its version is higher.
// The bin is looked up in the live folder, not the other way round: the bin
// is small, and listing a live folder of many thousand entries again at every
// open would cost more than all the rest.
void settleDoubles(const LibraryContext& library) {
    const std::string pages = library.path + "/" + StoragePaths::pages;
    const std::string trash = library.path + "/" + StoragePaths::trash;
    for (const auto& name : fsListFiles(trash)) {
        if (!isJsonName(name) || !fsExists(pages + "/" + name)) continue;
        const auto liveRecord = readObject(pages + "/" + name);
        const auto trashRecord = readObject(trash + "/" + name);
        const bool keepLive = liveRecord && (!trashRecord || !jsonField(*trashRecord, "deletedAt") ||
                                             versionOf(*liveRecord) > versionOf(*trashRecord));
        log::line("[library]", "an interrupted change left " + name +
                                   " live and in the recycle bin; kept the " +
                                   (keepLive ? "live" : "recycle bin") + " copy");
        fsRemove((keepLive ? trash : pages) + "/" + name);
    }
}

} // namespace

void recoverLibrary(const LibraryContext& library) {
    auto lock = lockLibrary(library.path);
    removeLeftovers(library.path);
    removeLeftovers(library.path + "/" + StoragePaths::pages);
    removeLeftovers(library.path + "/" + StoragePaths::trash);
    settleDoubles(library);
    recountManifest(library);
}

} // namespace brimvale::library
