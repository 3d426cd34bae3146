// SPDX-License-Identifier: MIT
#pragma once

#include <string>
#include <string_view>

namespace brimvale {

// SHA-256 of the bytes as 64 lowercase hex digits. Media files are named by
// it and sync binds it into their associated data, so every caller must get
// exactly this text.
std::string sha256Hex(std::string_view bytes);

} // namespace brimvale
