// SPDX-License-Identifier: MIT
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace brimvale::text {

// Decodes one code point at `pos` and advances past it. A malformed or
// truncated sequence reads as U+FFFD and advances one byte, so any input can
// be walked without failing.
char32_t nextCodePoint(std::string_view text, size_t& pos);

void appendUtf8(std::string& out, char32_t cp);

// White space as the page's scripts see it (JavaScript's \s and trim()):
// tab, the line terminators, space, NBSP, the Unicode space separators and
// U+FEFF. Text compared or trimmed here must match what the page-side
// edition does with the same input.
bool isJsWhiteSpace(char32_t cp);

} // namespace brimvale::text
