// SPDX-License-Identifier: MIT
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace brimvale::content {

// White space as the page's scripts see it (the \s class and trim()): the
// Unicode space separators, tab, the line terminators, NBSP and U+FEFF.
bool isScriptSpace(char32_t cp);

// Trims script white space at both ends.
std::string trimSpace(std::string_view text);

// Every run of script white space becomes one " "; then trimmed.
std::string collapseSpace(std::string_view text);

// The first `units` UTF-16 code units of UTF-8 text, as a prefix of whole
// code points: a pair cut in half is dropped rather than written out as a
// lone surrogate, which UTF-8 cannot hold.
std::string utf16Prefix(std::string_view text, size_t units);

// Decodes one code point at `pos` and advances it; invalid bytes read as
// U+FFFD one byte at a time.
char32_t nextCodePoint(std::string_view text, size_t& pos);
void appendUtf8(std::string& out, char32_t cp);

} // namespace brimvale::content
