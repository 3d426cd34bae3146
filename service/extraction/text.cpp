// SPDX-License-Identifier: MIT
#include "service/extraction/text.h"

#include <algorithm>
#include <cctype>

namespace brimvale::service::extraction {
namespace {

// Decodes UTF-8 and uses it to tidy, shorten and measure text. collapse and measure handle ASCII
// bytes directly and pass the rest to nextCodePoint, whose result is tested here for Unicode
// spaces, zero-width ones included. Their loops end because nextCodePoint moves forward by at
// least one byte, even on invalid input. cutUtf8 works on raw bytes without decoding.
bool isSpace(char32_t cp) {
    return cp == ' ' || cp == '\t' || cp == '\n' || cp == '\r' || cp == '\f' || cp == '\v' || cp == 0xA0 ||
           cp == 0x3000 || cp == 0x1680 || (cp >= 0x2000 && cp <= 0x200B) || cp == 0x202F || cp == 0x205F ||
           cp == 0xFEFF || cp == 0x2028 || cp == 0x2029;
}

} // namespace

// The caller must ensure that at is below text.size(). The bytes E4 B8 AD show the steps: the lead
// byte gives 4, then 0x138, then 0x4E2D.
char32_t nextCodePoint(std::string_view text, size_t& at) {
    const auto c = static_cast<unsigned char>(text[at]);
    if (c < 0x80) {
        ++at;
        return c;
    }
    size_t len = (c & 0xE0) == 0xC0 ? 2 : (c & 0xF0) == 0xE0 ? 3 : (c & 0xF8) == 0xF0 ? 4 : 0;
    // Covers a stray continuation byte and a sequence cut off by the end of the text.
    if (len == 0 || at + len > text.size()) {
        ++at;
        return 0xFFFD;
    }
    char32_t cp = c & (len == 2 ? 0x1F : len == 3 ? 0x0F : 0x07);
    for (size_t k = 1; k < len; ++k) {
        const auto d = static_cast<unsigned char>(text[at + k]);
        // Only the lead byte is skipped, so the byte that broke the sequence is decoded next: C3
        // 41 gives U+FFFD and then "A".
        if ((d & 0xC0) != 0x80) {
            ++at;
            return 0xFFFD;
        }
        cp = (cp << 6) | (d & 0x3F);
    }
    at += len;
    return cp;
}

bool isCjk(char32_t cp) {
    return (cp >= 0x3040 && cp <= 0x30FF) || // kana
           (cp >= 0x3400 && cp <= 0x4DBF) || // ideographs, extension A
           (cp >= 0x4E00 && cp <= 0x9FFF) || // unified ideographs
           (cp >= 0xAC00 && cp <= 0xD7AF) || // hangul syllables
           (cp >= 0xF900 && cp <= 0xFAFF) || // compatibility ideographs
           (cp >= 0xFF66 && cp <= 0xFF9F) || // half-width kana
           (cp >= 0x20000 && cp <= 0x2FFFF); // supplementary ideographs
}

std::string collapse(std::string_view text) {
    std::string out;
    out.reserve(text.size());
    bool space = false;
    size_t i = 0;
    while (i < text.size()) {
        const size_t start = i;
        const auto c = static_cast<unsigned char>(text[i]);
        if (c < 0x80) {
            ++i;
            if (std::isspace(c)) {
                space = true;
                continue;
            }
        } else {
            const char32_t cp = nextCodePoint(text, i);
            if (isSpace(cp)) {
                space = true;
                continue;
            }
        }
        // A space is written only when text follows it and text came before, which trims both
        // ends: "  a \n b " becomes "a b".
        if (space && !out.empty()) out += ' ';
        space = false;
        // Copies the source bytes, so invalid ones pass through unchanged.
        out.append(text.data() + start, i - start);
    }
    return out;
}

std::string lowerAscii(std::string_view text) {
    std::string out(text);
    // The unsigned char parameter matters because std::tolower is undefined for negative values
    // other than EOF.
    std::transform(out.begin(), out.end(), out.begin(),
                   [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    return out;
}

std::string cutUtf8(const std::string& text, size_t maxBytes, bool ellipsis) {
    if (text.size() <= maxBytes) return text;
    size_t end = maxBytes;
    // text[end] is the first byte dropped. While it continues a character, the cut moves back to
    // that character's start: "aé" cut at 2 bytes leaves "a".
    while (end > 0 && (static_cast<unsigned char>(text[end]) & 0xC0) == 0x80)
        --end;
    return text.substr(0, end) + (ellipsis ? "…" : "");
}

// For "Hi, 世界。" the length is 8, three for "Hi,", four for the ideographs and one for the full
// stop, and the punctuation is 2.
TextMeasure measure(std::string_view utf8) {
    TextMeasure m;
    size_t i = 0;
    while (i < utf8.size()) {
        const auto c = static_cast<unsigned char>(utf8[i]);
        if (c < 0x80) {
            ++i;
            if (std::isspace(c)) continue;
            ++m.length;
            if (c == ',') ++m.punctuation;
            continue;
        }
        const char32_t cp = nextCodePoint(utf8, i);
        if (isSpace(cp)) continue;
        m.length += isCjk(cp) ? 2 : 1;
        // Full-width and ideographic commas and full stops, Arabic comma.
        if (cp == 0xFF0C || cp == 0x3001 || cp == 0x3002 || cp == 0xFF61 || cp == 0xFF64 || cp == 0x060C ||
            cp == 0xFE50 || cp == 0xFE51 || cp == 0xFF1B)
            ++m.punctuation;
    }
    return m;
}

} // namespace brimvale::service::extraction
