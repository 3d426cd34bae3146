// SPDX-License-Identifier: MIT
#pragma once

#include "library/library_context.h"
#include "support/json_text.h"

#include <optional>
#include <string>

namespace brimvale::library {

// The library's entries: live ones in "pages", deleted ones in "trash", one
// JSON file per entry named by its id. Every change runs under the library
// lock, keeps the manifest counters in step and raises "pages-changed" (with
// a reason and, mostly, the page id) after the lock is released. Page ids
// that are not plain file names are refused with InvalidArgument before any
// path is built.

// input: {id, html, llmResponse: {title, pageTypes, tags, relatedTopics},
// title?, groupId?, sourceUrl?}. Replaces a file with the same id.
json::Json createPage(const LibraryContext& library, const json::Json& input);

// The live page, normalised; upgraded records (old schema, legacy merge
// text) are written back. Nothing when missing or unreadable.
std::optional<json::Json> readPageById(const LibraryContext& library, const std::string& id);
std::optional<json::Json> readPageBySlug(const LibraryContext& library, const std::string& slug);
std::optional<json::Json> findPageBySlug(const LibraryContext& library, const std::string& slug);
std::optional<json::Json> readTrashPageBySlug(const LibraryContext& library, const std::string& slug);
std::optional<json::Json> readTrashPageById(const LibraryContext& library, const std::string& id);

// Summaries of the live entries, most recently updated first.
json::Json listPages(const LibraryContext& library);
// Summaries of the recycle bin, most recently deleted first.
json::Json listTrash(const LibraryContext& library);
// Every record of "pages", then of "trash", normalised; an id found in both
// appears once (the live one).
json::Json readAllPages(const LibraryContext& library);
// The same records without their content, which is most of each file and
// never built: for reports that read the other fields.
json::Json readAllPagesWithoutContent(const LibraryContext& library);
// What readAllPages gives, in its order, less records that cannot hold one
// of `needles` as a string: a file is parsed only when its text contains one
// of them as it is or holds a \u escape (which could spell one), so a search
// for a few ids costs about a raw read of the folders. Records that merely
// contain a needle may be kept.
json::Json readPagesMentioning(const LibraryContext& library, const std::vector<std::string>& needles);

// input: {id, delta, title, tags?, llmResponse?}. Error "Page not found: <id>"
// when the entry is not live. With expectedVersion, a stored record of any
// other version fails with "VersionConflict" and nothing is written: the
// editor's copy is stale and saving it would undo a change made elsewhere.
json::Json updatePage(const LibraryContext& library, const json::Json& input,
                      std::optional<double> expectedVersion = std::nullopt);

// Moves the entry with page.id, as stored now, to the recycle bin.
void softDeletePage(const LibraryContext& library, const json::Json& page);
json::Json restorePage(const LibraryContext& library, const json::Json& page,
                       const json::Json& llmResponse = json::Json());
void purgePage(const LibraryContext& library, const std::string& id);
void emptyTrash(const LibraryContext& library);
// Purges recycle-bin entries deleted more than `days` days ago, except
// merged-away ones (mergedInto not empty); no event.
int cleanupExpiredTrash(const LibraryContext& library, int days = 30);
std::optional<std::string> oldestTrashDeletedAt(const LibraryContext& library);

} // namespace brimvale::library
