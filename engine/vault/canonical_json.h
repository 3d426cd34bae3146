// SPDX-License-Identifier: MIT
#pragma once

#include "support/json_text.h"

#include <string>
#include <string_view>

namespace brimvale::vault {

// Orders texts by their UTF-16 code units, as JavaScript compares strings, so
// that every edition sorts keys, ids and canonical texts alike. (UTF-8 byte
// order differs for characters above U+FFFF against U+E000..U+FFFF.) Malformed
// UTF-8 counts as U+FFFD per byte, as the JSON writer replaces it.
int compareCodeUnits(std::string_view a, std::string_view b);

struct CodeUnitLess {
    using is_transparent = void;
    bool operator()(std::string_view a, std::string_view b) const { return compareCodeUnits(a, b) < 0; }
};

// The canonical text of a value: scalars as JSON, arrays in order, object keys
// in code-unit order. A discarded value stands for an absent one: it is
// written "undefined", and an object key holding it is left out.
std::string canonicalJson(const json::Json& value);

// nullptr is the absent value.
std::string canonicalJson(const json::Json* value);

} // namespace brimvale::vault
