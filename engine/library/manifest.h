// SPDX-License-Identifier: MIT
#pragma once

#include "library/library_context.h"
#include "support/json_text.h"

#include <optional>
#include <string>

namespace brimvale::library {

struct ManifestDeltas {
    std::optional<long long> pageDelta = std::nullopt;
    std::optional<long long> trashDelta = std::nullopt;
    std::optional<long long> groupCountDelta = std::nullopt;
    std::optional<long long> relationCountDelta = std::nullopt;
    std::optional<std::string> trashOldestAt = std::nullopt;
};

// "manifest.json" as stored when its schemaVersion is 2; anything else
// (missing, unreadable, older) is replaced by a rebuilt manifest.
json::Json loadManifest(const LibraryContext& library);

void writeManifest(const LibraryContext& library, const json::Json& manifest);

// Creates the library with its "pages" and "trash" folders when missing,
// recounts the folders and writes a fresh manifest; adopts libraryId when
// given.
json::Json rebuildManifest(const LibraryContext& library, const std::optional<std::string>& libraryId = {});

// What the folders hold now: every name but a crash's leftovers, merge
// links of both folders, the oldest deletion in the recycle bin, the groups.
struct LibraryCounts {
    long long pages = 0;
    long long trash = 0;
    long long groups = 0;
    long long relations = 0;
    std::optional<std::string> trashOldestAt;
};
LibraryCounts countLibrary(const LibraryContext& library);

// Sets the entry, recycle-bin and group counters and trashOldestAt to a
// recount (relationCount is a running total); writes only when one was off.
json::Json recountManifest(const LibraryContext& library);

// Applies counter deltas (never below 0) and the trashOldestAt rule; writes.
json::Json bumpManifest(const LibraryContext& library, const ManifestDeltas& deltas);

} // namespace brimvale::library
