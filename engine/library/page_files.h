// SPDX-License-Identifier: MIT
#pragma once

#include "library/library_context.h"
#include "support/json_text.h"

#include <optional>
#include <string>

namespace brimvale::library {

// Entry files as the group, relation and merge operations touch them. Ids
// that are not plain file names are refused with InvalidArgument before any
// path is built.

// folder + "/" + id + ".json" inside the library; folder is "pages" or "trash".
std::string pageFilePath(const LibraryContext& library, const char* folder, const std::string& id);

// The record as stored; nothing when missing, unreadable or not an object.
std::optional<json::Json> readPageFile(const std::string& path);

// Writes the record to "trash" when it carries deletedAt, else to "pages".
void writePageToItsFolder(const LibraryContext& library, const json::Json& page);

// "pages-changed" with the reason and, when given, the page id.
void emitPagesChanged(const LibraryContext& library, const char* reason,
                      const std::optional<std::string>& pageId);

// Small readers shared by the record operations: a missing or null key reads
// as absent.
const json::Json* jsonField(const json::Json& object, const char* key);
std::string jsonString(const json::Json& object, const char* key);

// version + 1 (2 when missing), keeping an integer an integer.
json::Json nextVersion(const json::Json& record);

} // namespace brimvale::library
