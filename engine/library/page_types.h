// SPDX-License-Identifier: MIT
#pragma once

#include "support/json_text.h"

#include <array>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

namespace brimvale::library {

// The thirteen page types in listing order, with their labels.
extern const std::array<std::pair<const char*, const char*>, 13> TYPE_LABELS;

// Proposed relation type -> the inverse stored on the target; the reserved
// merge names map to nothing.
extern const std::array<std::pair<const char*, const char*>, 11> INVERSE_RELATION_TYPES;

bool isPageType(std::string_view key);
std::optional<std::string> typeLabel(std::string_view key);
// Nothing for an unknown type and for the reserved merge names.
std::optional<std::string> inverseRelationType(std::string_view type);

// The valid keys of `types` in order (duplicates kept), or `fallback` when
// `types` is not a non-empty array or holds no valid key.
json::Json normalizeTypes(const json::Json& types, const json::Json& fallback);

// The page's pageTypes when a non-empty array, else ["note"].
json::Json effectiveTypes(const json::Json& page);

} // namespace brimvale::library
