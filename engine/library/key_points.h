// SPDX-License-Identifier: MIT
#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace brimvale::library {

// The first n non-empty lines of a text, trimmed, each cut to its first 100
// characters (UTF-16 units, as the page counts them).
std::vector<std::string> extractKeyPoints(std::string_view text, size_t n = 5);

} // namespace brimvale::library
