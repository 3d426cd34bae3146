// SPDX-License-Identifier: MIT
#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace brimvale::vault {

// White space as JavaScript's trim() and /\s/ see it (ASCII blanks, line
// terminators, NBSP, the Unicode space separators and the BOM), so a phrase
// typed here splits and trims exactly as on a device running the page-side
// edition. Malformed UTF-8 is never white space.
size_t whiteSpaceLengthAt(std::string_view text, size_t pos);

std::string_view trimWhiteSpace(std::string_view text);

// The words of a text split on runs of white space, without empty words.
std::vector<std::string> splitOnWhiteSpace(std::string_view text);

} // namespace brimvale::vault
