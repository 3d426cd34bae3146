// SPDX-License-Identifier: MIT
#pragma once
#include "support/json_text.h"

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string_view>

namespace brimvale::fuzz {

inline std::string_view text(const std::uint8_t* data, size_t size) {
    return {reinterpret_cast<const char*>(data), size};
}

// The input as JSON through the one parser every reader uses; nothing when
// it is not JSON, which those readers refuse before looking further.
inline std::optional<json::Json> jsonInput(const std::uint8_t* data, size_t size) {
    return json::parse(text(data, size));
}

} // namespace brimvale::fuzz
