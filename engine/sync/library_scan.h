// SPDX-License-Identifier: MIT
#pragma once

#include "library/library_context.h"
#include "vault/merge_engine.h"

#include <map>
#include <optional>
#include <string>

namespace brimvale::sync {

struct ScannedLibrary {
    vault::LibraryView view;
    std::map<std::string, std::string> mediaFiles; // hash -> file name in media/
};

// The library as sync sees it: live and recycle-bin records keyed by their
// id (a live record with deletedAt is skipped), groups, deletion records and
// the media files named by their hash. Unreadable files are skipped.
ScannedLibrary scanLibrary(const std::string& libraryPath);

// Adds a conflict copy for every live local record that loses the merge
// while it has not been sent (its fingerprint differs from the one last
// sent, or nothing was ever sent), unless the plan already keeps it.
void keepUnsentLosers(vault::MergePlan& plan, const vault::LibraryView& local,
                      const std::optional<vault::Fingerprints>& lastSent);

// Writes a merge plan: conflict copies first (so a beaten edit is on disk
// before anything replaces it), then entries, removals, groups and deletion
// records; then the manifest's counters. Ids that are not record ids are
// refused before any path is built. Returns the number of conflict copies.
int applyMergePlan(const library::LibraryContext& library, const vault::MergePlan& plan);

// Files ending ".json" in conflicts/; 0 when the folder is missing.
int conflictCopyCount(const std::string& libraryPath);

// "2025-03-04T05-06-07-089Z" for a conflict copy's name.
std::string conflictStamp();

} // namespace brimvale::sync
