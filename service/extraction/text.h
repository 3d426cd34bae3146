// SPDX-License-Identifier: MIT
#pragma once

#include <string>
#include <string_view>

namespace brimvale::service::extraction {

// Runs of white space (ASCII, no-break, ideographic and other Unicode spaces)
// become one space; the ends are trimmed.
std::string collapse(std::string_view text);

// Lowercase ASCII; other bytes are left alone.
std::string lowerAscii(std::string_view text);

// Cuts UTF-8 text to at most maxBytes without splitting a character.
std::string cutUtf8(const std::string& text, size_t maxBytes, bool ellipsis = true);

// What a scorer needs of a piece of text. Length counts characters that are
// not space, an ideograph, kana or hangul syllable counting twice (one of them
// says about as much as a short word); punctuation counts the commas and
// sentence ends that mark prose in Latin and CJK scripts.
struct TextMeasure {
    int length = 0;
    int punctuation = 0;
};
TextMeasure measure(std::string_view utf8);

// Whether the code point is written without spaces between words.
bool isCjk(char32_t cp);

// Decodes one UTF-8 character at `at` (advancing it); invalid bytes come out as U+FFFD.
char32_t nextCodePoint(std::string_view text, size_t& at);

} // namespace brimvale::service::extraction
