// SPDX-License-Identifier: MIT
#pragma once

#include "library/library_context.h"
#include "support/json_text.h"

#include <cstdint>
#include <map>
#include <span>
#include <string>
#include <vector>

namespace brimvale::sync {

// The plaintext of a sync base: a DEFLATE (level 6) zip of the manifest, a
// backup manifest, every file of pages/ and trash/, groups.json and
// tombstones.json. Entry files are read from disk one at a time while the
// archive is compressed, so only the compressed archive is held in memory.
std::vector<std::uint8_t> buildBasePayload(const library::LibraryContext& library);

// What a base or snapshot archive holds, as a changeset-like payload
// (upsertPages, upsertTrash, tombstones, groups) plus, when asked for, its
// images by file name. Directory entries, names with "..", absolute names,
// nested or unexpected names and unparsable records are skipped.
struct ArchiveContents {
    json::Json payload;
    std::map<std::string, std::string> media; // "<hash>.<ext>" -> bytes
};

// Throws Error when the bytes are not a zip archive.
ArchiveContents readArchive(std::span<const std::uint8_t> zipBytes, bool withMedia);

} // namespace brimvale::sync
