// SPDX-License-Identifier: MIT
#pragma once

#include "library/library_context.h"
#include "library/records.h"
#include "support/json_text.h"

#include <vector>

namespace brimvale::library {

// "groups.json": the groups array; empty when the file is missing. Throws
// IoError "Failed to parse groups.json: …" for an unreadable file or another
// schemaVersion.
json::Json readGroups(const LibraryContext& library);
void writeGroups(const LibraryContext& library, const json::Json& groups);

// "tombstones.json": unreadable files and other versions read as empty.
std::vector<Tombstone> readTombstones(const LibraryContext& library);
void writeTombstones(const LibraryContext& library, std::vector<Tombstone> tombstones); // sorted by id
// Merges new tombstones in (a later deletedAt wins); true when the file changed.
bool recordTombstones(const LibraryContext& library, const std::vector<Tombstone>& added);

} // namespace brimvale::library
