// SPDX-License-Identifier: MIT
#pragma once

#include "support/json_text.h"

#include <optional>
#include <string_view>

namespace brimvale::library {

// The part of a page record that lists and slug look-ups read: the top-level
// id, slug, title, pageTypes, tags, groupId, sourceUrl, createdAt,
// updatedAt, version, deletedAt and mergedInto, and content.text. Every
// other value, the document above all, is lexed and dropped without being
// built. Nothing unless the text is one JSON object that json::parse would
// accept; the fields kept hold what a full parse would give them (a
// repeated key keeps its last value).
std::optional<json::Json> readSummaryFields(std::string_view text);

} // namespace brimvale::library
