// SPDX-License-Identifier: MIT
#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <string_view>

namespace brimvale::vault {

// 64 lowercase hex digits. Media objects are named by this text and it is part
// of their associated data, so it must match the media store's hash exactly.
std::string sha256HexOfBytes(std::span<const std::uint8_t> bytes);
std::string sha256HexOfBytes(std::string_view bytes);

} // namespace brimvale::vault
