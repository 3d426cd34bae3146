// SPDX-License-Identifier: MIT
#include "content/plain_text.h"

#include "support/utf8_text.h"

namespace brimvale::content {

// Trims, collapses and cuts UTF-8 text one code point at a time, with nextCodePoint moving the
// position past what it read. The results are copied from the input's own bytes, so what is kept
// is not encoded anew. No function keeps state between calls.
std::string trimSpace(std::string_view text) {
    size_t begin = 0;
    size_t end = 0;
    bool seen = false;
    for (size_t pos = 0; pos < text.size();) {
        const size_t start = pos;
        if (!text::isJsWhiteSpace(text::nextCodePoint(text, pos))) {
            if (!seen) begin = start;
            seen = true;
            end = pos;
        }
    }
    return seen ? std::string(text.substr(begin, end - begin)) : std::string();
}

std::string collapseSpace(std::string_view text) {
    std::string out;
    out.reserve(text.size());
    bool pendingSpace = false;
    for (size_t pos = 0; pos < text.size();) {
        const size_t start = pos;
        if (text::isJsWhiteSpace(text::nextCodePoint(text, pos))) {
            pendingSpace = true;
            continue;
        }
        // The space waits for the next visible character, so runs at either end write nothing: " a
        // \n b " gives "a b".
        if (pendingSpace && !out.empty()) out += ' ';
        pendingSpace = false;
        out.append(text.substr(start, pos - start));
    }
    return out;
}

std::string utf16Prefix(std::string_view text, size_t units) {
    size_t used = 0;
    size_t pos = 0;
    while (pos < text.size()) {
        size_t next = pos;
        const char32_t cp = text::nextCodePoint(text, next);
        const size_t width = cp >= 0x10000 ? 2 : 1;
        // With 2 units, "a" followed by U+1F600 stops here, since 1 + 2 > 2, and gives "a".
        if (used + width > units) break;
        used += width;
        pos = next;
    }
    return std::string(text.substr(0, pos));
}

} // namespace brimvale::content
