// SPDX-License-Identifier: MIT
#include "content/html_input.h"

#include <gtest/gtest.h>

namespace brimvale::content {
namespace {

TEST(LimitHtmlNesting, DropsOnlyTheLevelsBeyondTheLimit) {
    struct Case {
        const char* html;
        const char* limited; // nullptr: unchanged
    };
    const Case cases[] = {
        {"<b><i>x</i></b><b><i>y</i></b>", nullptr},
        {"<b><i><u>x</u></i></b>tail", "<b><i>x</i></b>tail"},
        // Paragraphs, items and void elements do not count as depth.
        {"<p>a<p>b<p>c<br><li>d<li>e<img src=x>", nullptr},
        // Not tags: comments, script text, quoted ">" and a lone "<".
        {"<!-- <b><b><b> --><script><b><b><b></script><b title=\"<i>\">1 < 2</b>", nullptr},
        {"<style>p{}</STYLE ><b><i><u>x", "<style>p{}</STYLE ><b><i>x"},
        // An end tag closes what was opened inside it, except formatting,
        // which the parser opens again.
        {"<div><span></div><div><span>x</span></div>", nullptr},
        {"<div><b></div><div><b><u>x</u></b></div>", "<div><b></div><div>x</div>"},
        {"<b>"
         "<i>a</i>"
         "<u>b</u>"
         "</b>",
         nullptr},
        {"<div/><div/><div/>x", "<div/><div/>x"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(limitHtmlNesting(c.html, 2), c.limited ? c.limited : c.html) << c.html;
}

TEST(ProtectCharacters, RoundTripsWhatTheParserWouldReplace) {
    const std::string text =
        "a\x01\x0b\x1f\x7f\xC2\x9F\xEF\xB7\x90\xEF\xBF\xBE\xF4\x8F\xBF\xBF\xF4\x8F\xBF\xBD\t\n\xFFz";
    const std::string hidden = protectCharacters(text);
    for (const char c : {'\x01', '\x0b', '\x1f', '\x7f'})
        EXPECT_EQ(hidden.find(c), std::string::npos);
    EXPECT_NE(hidden.find("\t\n\xFFz"), std::string::npos);
    EXPECT_EQ(restoreCharacters(hidden), text);
    // A marker not followed by its payload is left alone.
    EXPECT_EQ(restoreCharacters("\xF4\x8F\xBF\xBDq"), "\xF4\x8F\xBF\xBDq");
}

} // namespace
} // namespace brimvale::content
