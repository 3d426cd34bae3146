// SPDX-License-Identifier: MIT
#pragma once

#include "library/library_context.h"
#include "support/json_text.h"

#include <functional>
#include <string>

namespace brimvale::backup {

// Stage names: "packing", "encrypting", "decrypting", "writing", "done".
using BackupProgress = std::function<void(const std::string& stage)>;

// Packs the library (manifest, live and recycle-bin entries, groups, images)
// into the password-protected backup file at outPath: {pageCount, groupCount}.
// The password needs 8 characters (UTF-16 code units); outPath an absolute
// ".zip" name that is not a folder or a link.
json::Json exportLocalBackup(const library::LibraryContext& library, const std::string& password,
                             const std::string& userId, const std::string& outPath,
                             const BackupProgress& progress = {});

// Opens the backup file at path. Without replace nothing is written: the
// answer tells what the file holds, {pageCount, trashCount, groupCount,
// mediaCount, createdAt, preview: true}. With replace its entries, groups
// and images go into the library: {pageCount, trashCount, groupCount,
// mediaCount}. Archive names that could reach outside the library refuse
// the whole file before anything is written; a local entry newer than the
// file's copy is kept in conflicts/; a failure half-way leaves the library
// as it was.
json::Json importLocalBackup(const library::LibraryContext& library, const std::string& path,
                             const std::string& password, bool replace, const BackupProgress& progress = {});

// Length in UTF-16 code units, as the page counts it.
size_t utf16Length(const std::string& text);

} // namespace brimvale::backup
