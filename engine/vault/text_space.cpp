// SPDX-License-Identifier: MIT
#include "vault/text_space.h"

#include <cstdint>

namespace brimvale::vault {
namespace {

bool isWhiteSpaceCodePoint(std::uint32_t cp) {
    switch (cp) {
    case 0x09:
    case 0x0A:
    case 0x0B:
    case 0x0C:
    case 0x0D:
    case 0x20:
    case 0xA0:
    case 0x1680:
    case 0x2028:
    case 0x2029:
    case 0x202F:
    case 0x205F:
    case 0x3000:
    case 0xFEFF:
        return true;
    default:
        return cp >= 0x2000 && cp <= 0x200A;
    }
}

} // namespace

size_t whiteSpaceLengthAt(std::string_view text, size_t pos) {
    if (pos >= text.size()) return 0;
    const auto byte = [&](size_t i) { return static_cast<std::uint8_t>(text[pos + i]); };
    const std::uint8_t lead = byte(0);
    if (lead < 0x80) return isWhiteSpaceCodePoint(lead) ? 1 : 0;
    size_t length = 0;
    std::uint32_t cp = 0;
    if ((lead & 0xE0) == 0xC0) {
        length = 2;
        cp = lead & 0x1F;
    } else if ((lead & 0xF0) == 0xE0) {
        length = 3;
        cp = lead & 0x0F;
    } else {
        return 0; // four-byte sequences hold no white space
    }
    if (pos + length > text.size()) return 0;
    for (size_t i = 1; i < length; ++i) {
        if ((byte(i) & 0xC0) != 0x80) return 0;
        cp = (cp << 6) | (byte(i) & 0x3F);
    }
    return isWhiteSpaceCodePoint(cp) ? length : 0;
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
