// SPDX-License-Identifier: MIT
#include "vault/text_space.h"

#include "support/utf8_text.h"

#include <cstdint>

namespace brimvale::vault {

size_t whiteSpaceLengthAt(std::string_view text, size_t pos) {
    if (pos >= text.size()) return 0;
    size_t next = pos;
    return text::isJsWhiteSpace(text::nextCodePoint(text, next)) ? next - pos : 0;
}

std::string_view trimWhiteSpace(std::string_view text) {
    size_t begin = 0;
    while (begin < text.size()) {
        const size_t n = whiteSpaceLengthAt(text, begin);
        if (n == 0) break;
        begin += n;
    }
    // Scan forwards to find the last non-space: UTF-8 cannot be walked
    // backwards safely when it may be malformed.
    size_t end = begin;
    size_t pos = begin;
    while (pos < text.size()) {
        const size_t n = whiteSpaceLengthAt(text, pos);
        if (n) {
            pos += n;
        } else {
            ++pos;
            end = pos;
        }
    }
    return text.substr(begin, end - begin);
}

std::vector<std::string> splitOnWhiteSpace(std::string_view text) {
    std::vector<std::string> words;
    std::vector<std::pair<size_t, size_t>> spans;
    size_t pos = 0;
    size_t start = std::string_view::npos;
    while (pos < text.size()) {
        const size_t n = whiteSpaceLengthAt(text, pos);
        if (n) {
            if (start != std::string_view::npos) spans.emplace_back(start, pos - start);
            start = std::string_view::npos;
            pos += n;
        } else {
            if (start == std::string_view::npos) start = pos;
            ++pos;
        }
    }
    if (start != std::string_view::npos) spans.emplace_back(start, text.size() - start);
    // Reserved up front so no word is ever moved, leaving a stray copy behind.
    words.reserve(spans.size());
    for (const auto& [at, length] : spans)
        words.emplace_back(text.substr(at, length));
    return words;
}

} // namespace brimvale::vault
