// SPDX-License-Identifier: MIT
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace brimvale::base64 {

// Standard alphabet (RFC 4648) with "=" padding.
std::string encode(const std::uint8_t* data, size_t size);
std::string encode(std::string_view bytes);
std::string encode(const std::vector<std::uint8_t>& bytes);

// Strict: nothing on any character outside the alphabet, bad padding or
// trailing garbage.
std::optional<std::vector<std::uint8_t>> decode(std::string_view text);

} // namespace brimvale::base64
