// SPDX-License-Identifier: MIT
#pragma once

#include "support/json_text.h"

#include <cstddef>
#include <string>
#include <string_view>

namespace brimvale::library {

// The page record with every field present (defaults filled) and the keys in
// their canonical order; optional fields stay absent when absent.
json::Json normalizePage(const json::Json& raw);

// Entries of an earlier version kept merged material in content.text
// between "<!-- BEGIN-MERGED-FROM:" markers.
bool hasLegacyMergeText(const json::Json& page);
// The same test on content.text itself.
bool textHasLegacyMergeMarkers(std::string_view text);

// Rebuilds content.text from the document (embeds count as one space) when
// the text carries legacy merge markers; true when it did.
bool repairLegacyMergeText(json::Json& page);

// The document's string inserts concatenated, each embed one space, trimmed.
std::string documentTextWithEmbeds(const json::Json& document);

// UTF-16 units of content.text a list item shows.
constexpr size_t kPreviewUnits = 200;

// A list item: id, slug, title, pageTypes, tags, preview, groupId,
// sourceUrl, createdAt, updatedAt, version. For the recycle bin the stored
// types are kept and updatedAt is the deletion time.
json::Json pageSummary(const json::Json& record, bool inTrash);

} // namespace brimvale::library
