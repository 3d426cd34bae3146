// SPDX-License-Identifier: MIT
#include "support/utf8_text.h"

#include <gtest/gtest.h>

#include <vector>

namespace brimvale::text {
namespace {

// Walks a whole string with nextCodePoint so that the tests can compare code points as lists. The
// tests cover all four sequence lengths, several kinds of malformed input, a round trip through
// appendUtf8, and both sides of the white space set.
std::vector<char32_t> decode(std::string_view s) {
    std::vector<char32_t> out;
    for (size_t pos = 0; pos < s.size();) out.push_back(nextCodePoint(s, pos));
    return out;
}

TEST(Utf8Text, DecodesAndReplacesMalformedBytesOneAtATime) {
    EXPECT_EQ(decode("a\xC3\xA9\xE4\xB8\xAD\xF0\x9F\xA7\xA1"), (std::vector<char32_t>{'a', 0xE9, 0x4E2D, 0x1F9E1}));
    // 0xC0 is refused as a lead byte, then 0x80 as a stray continuation byte, giving one
    // replacement each.
    EXPECT_EQ(decode("\xC0\x80"), (std::vector<char32_t>{0xFFFD, 0xFFFD}));        // overlong
    // The three bytes decode to 0xD800, so the first is replaced alone and the other two are then
    // strays.
    EXPECT_EQ(decode("\xED\xA0\x80"), (std::vector<char32_t>{0xFFFD, 0xFFFD, 0xFFFD})); // surrogate
    EXPECT_EQ(decode("\xE4\xB8"), (std::vector<char32_t>{0xFFFD, 0xFFFD}));        // truncated
    EXPECT_EQ(decode("\xF4\x90\x80\x80").front(), 0xFFFDu);                         // above U+10FFFF
    std::string out;
    // Encoding the decoded code points must rebuild the same bytes.
    for (char32_t cp : decode("a\xC3\xA9\xE4\xB8\xAD\xF0\x9F\xA7\xA1")) appendUtf8(out, cp);
    EXPECT_EQ(out, "a\xC3\xA9\xE4\xB8\xAD\xF0\x9F\xA7\xA1");
}

TEST(Utf8Text, WhiteSpaceIsWhatJavaScriptTrims) {
    // 0x2000 and 0x200A are the two ends of the range tested in the default branch.
    for (char32_t ws : {0x09, 0x0A, 0x0B, 0x0C, 0x0D, 0x20, 0xA0, 0x1680, 0x2000, 0x200A, 0x2028, 0x2029, 0x202F,
                        0x205F, 0x3000, 0xFEFF})
        EXPECT_TRUE(isJsWhiteSpace(ws)) << std::hex << static_cast<unsigned>(ws);
    // Near misses that JavaScript does not trim, among them U+0085 and the zero width space
    // U+200B. U+FFFD is here so that replaced malformed bytes are not taken for space.
    for (char32_t other : {0x00, 0x1C, 0x85, 0x180E, 0x200B, 0xFFFD, 0x61})
        EXPECT_FALSE(isJsWhiteSpace(other)) << std::hex << static_cast<unsigned>(other);
}

} // namespace
} // namespace brimvale::text
