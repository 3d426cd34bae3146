// SPDX-License-Identifier: MIT
#include "content/safe_link.h"

#include <gtest/gtest.h>

namespace brimvale::content {
namespace {

// Runs safeLinkUrl over one table of addresses and compares each result with the exact text
// expected, or expects a refusal where expected is null. Because whole strings are compared, a
// change in escaping, host mapping, port handling or the placeholder origin shows up as a
// mismatch.
struct LinkCase {
    const char* input;
    const char* expected; // nullptr: refused
};

TEST(SafeLinkUrl, AcceptsOnlyWebAndMailAddresses) {
    // One input tells three character sets apart: in "/<a>?b=<c>'#<d>`é" the quote is escaped in
    // the query and the backtick in the fragment, while a mailto query keeps its quotes. Existing
    // escapes keep their lower-case digits, as in "%2f".
    const LinkCase cases[] = {
        {"https://example.com", "https://example.com/"},
        {"HTTP://Example.COM/a?b=1#c", "http://example.com/a?b=1#c"},
        {"  https://exa mple.com/x\t", "https://example.com/x"},
        {"mailto:someone@example.com", "mailto:someone@example.com"},
        {"MAILTO:a@b.c", "mailto:a@b.c"},
        {"/notes/a", "https://placeholder.invalid/notes/a"},
        {"notes", "https://placeholder.invalid/notes"},
        {"//other.org/x", "https://other.org/x"},
        {"#top", "https://placeholder.invalid/#top"},
        {"https://example.com/a/../b", "https://example.com/b"},
        {"mailto:名@例.cn", "mailto:%E5%90%8D@%E4%BE%8B.cn"},
        // Written as a browser's URL parser writes them.
        {"https://a.com/é", "https://a.com/%C3%A9"},
        {"https://a.com/?q=\"x\"", "https://a.com/?q=%22x%22"},
        {"https://a.com/<a>?b=<c>'#<d>`é", "https://a.com/%3Ca%3E?b=%3Cc%3E%27#%3Cd%3E%60%C3%A9"},
        {"https://a.com/{x}`|^", "https://a.com/%7Bx%7D%60|^"},
        {"https://a.com/a%2fb%c3%a9", "https://a.com/a%2fb%c3%a9"},
        {"https://ÉXAMPLE.com/", "https://xn--xample-9ua.com/"},
        {"https://a.com:443/x", "https://a.com/x"},
        {"http://a.com:80", "http://a.com/"},
        {"https://a.com:8080", "https://a.com:8080/"},
        {"https:\\\\a.com\\x?y\\z", "https://a.com/x?y\\z"},
        {"https://u\"1:p@a.com/", "https://u%221:p@a.com/"},
        {"mailto:a@b.c?subject=\"hi\"&x='y'#<z>", "mailto:a@b.c?subject=%22hi%22&x='y'#%3Cz%3E"},
        {"javascript:alert(1)", nullptr},
        {"java\nscript:alert(1)", nullptr},
        {"JavaScript:alert(1)", nullptr},
        {"data:text/html,<b>x</b>", nullptr},
        {"file:///etc/passwd", nullptr},
        {"vbscript:x", nullptr},
        {"", nullptr},
        {" \t\n", nullptr},
    };
    for (const auto& c : cases) {
        const auto got = safeLinkUrl(c.input);
        if (c.expected) {
            // ASSERT ends the test here, because the next line dereferences the result.
            ASSERT_TRUE(got.has_value()) << c.input;
            EXPECT_EQ(*got, c.expected) << c.input;
        } else {
            // value_or shows the address that was accepted when a refusal was expected.
            EXPECT_FALSE(got.has_value()) << c.input << " -> " << got.value_or("");
        }
    }
}

} // namespace
} // namespace brimvale::content
