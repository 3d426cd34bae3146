// SPDX-License-Identifier: MIT
#include "content/rich_text.h"

#include "library/library_location.h"
#include "testing/small_stack.h"

#include <gtest/gtest.h>

namespace brimvale::content {
namespace {

using json::Json;

// Checks the conversions between operation lists, HTML and plain text, mostly as tables of input
// and exact expected output. Documents are compared as whole JSON values, so text split into one
// operation more or fewer fails a case even when it would read the same. doc wraps a JSON array in
// the {"ops": …} object that documentToHtml and documentToPlainText take. The deep-markup tests
// run the conversion through testing::runOnSmallStack, and the stored-image test sets the cached
// library path and has to clear it again.
Json doc(const char* opsJson) {
    return Json{{"ops", Json::parse(opsJson)}};
}

TEST(DocumentToHtml, RendersBlocksAndInlineFormats) {
    struct Case {
        const char* ops;
        const char* html;
    };
    // Neighbouring lines of one block kind share a container: bullet, bullet, ordered gives one ul
    // with two items and then an ol. Empty lines vanish, so "one\n\ntwo\n" gives two paragraphs.
    // Inline tags nest in a fixed order, strong innermost and code outermost. A refused link or
    // video address keeps its text without an anchor, and an empty width is written out while a
    // null height is left off.
    const Case cases[] = {
        // The editor's heading and the converter's heading render the same.
        {R"([{"insert":"Title"},{"insert":"\n","attributes":{"header":1}}])", "<h1>Title</h1>"},
        {R"([{"insert":"Title\n","attributes":{"header":1}}])", "<h1>Title</h1>"},
        {R"([{"insert":"a"},{"insert":"\n","attributes":{"list":"bullet"}},{"insert":"b"},
             {"insert":"\n","attributes":{"list":"bullet"}},{"insert":"c"},{"insert":"\n","attributes":{"list":"ordered"}}])",
         "<ul><li>a</li><li>b</li></ul><ol><li>c</li></ol>"},
        {R"([{"insert":"a"},{"insert":"\n","attributes":{"list":"bullet"}},{"insert":"q"},
             {"insert":"\n","attributes":{"blockquote":true}},{"insert":"r"},{"insert":"\n","attributes":{"blockquote":true}}])",
         "<ul><li>a</li></ul><blockquote><p>q</p><p>r</p></blockquote>"},
        {R"([{"insert":"one\n\ntwo\n"}])", "<p>one</p><p>two</p>"},
        {R"([{"insert":"x","attributes":{"bold":true,"italic":true,"underline":true,"strike":true,"code":true}},{"insert":"\n"}])",
         "<p><code><s><u><em><strong>x</strong></em></u></s></code></p>"},
        {R"([{"insert":"go","attributes":{"link":"javascript:alert","bold":true}},{"insert":"\n"}])",
         "<p><strong>go</strong></p>"},
        {R"([{"insert":"mail","attributes":{"link":"mailto:a@b.c"}},{"insert":"\n"}])",
         "<p><a href=\"mailto:a@b.c\" target=\"_blank\" rel=\"noopener noreferrer\">mail</a></p>"},
        {R"([{"insert":"a<b>&\"c\"\n"}])", "<p>a&lt;b&gt;&amp;\"c\"</p>"},
        {R"([{"insert":"code\n","attributes":{"code-block":true}},{"insert":"big","attributes":{"size":"72px"}}])",
         "<p>code</p><p>big</p>"},
        {R"([{"insert":{"image":"https://x.org/a\"b&c.png"},"attributes":{"width":"200px"}},{"insert":"\n"}])",
         "<p><img src=\"https://x.org/a&quot;b&amp;c.png\" alt=\"\" width=\"200px\" /></p>"},
        {R"([{"insert":{"video":"https://v.org/1"}},{"insert":{"video":"javascript:x"}},{"insert":"\n"}])",
         "<p><a href=\"https://v.org/1\" target=\"_blank\" rel=\"noopener "
         "noreferrer\">https://v.org/1</a>javascript:x</p>"},
        {R"([{"insert":{"image":"a.png"},"attributes":{"width":"","height":null}},{"insert":"\n"}])",
         "<p><img src=\"a.png\" alt=\"\" width=\"\" /></p>"},
        {R"([{"insert":"tail without break"}])", "<p>tail without break</p>"},
        {R"([{"insert":"\n"}])", ""},
        {R"([])", ""},
    };
    for (const auto& c : cases)
        EXPECT_EQ(documentToHtml(doc(c.ops)), c.html) << c.ops;
    // A default Json has no ops member at all, unlike the [] case above, whose list is present but
    // empty.
    EXPECT_EQ(documentToHtml(Json()), "");
}

TEST(HtmlToDocument, BuildsOperations) {
    struct Case {
        const char* html;
        const char* ops;
    };
    const Case cases[] = {
        {"<p><strong>x</strong></p>", R"([{"insert":"x","attributes":{"bold":true}},{"insert":"\n"}])"},
        {"<h2>a <b>b</b></h2>", R"([{"insert":"a b\n","attributes":{"bold":true,"header":2}}])"},
        {"<ul><li>one</li><li><em>two</em></li></ul><ol><li>three</li></ol>",
         R"([{"insert":"one\n","attributes":{"list":"bullet"}},{"insert":"two\n","attributes":{"italic":true,"list":"bullet"}},
             {"insert":"three\n","attributes":{"list":"ordered"}}])"},
        {"<blockquote><p>q1</p><p>q2</p></blockquote><blockquote>bare</blockquote>",
         R"([{"insert":"q1\n","attributes":{"blockquote":true}},{"insert":"q2\n","attributes":{"blockquote":true}},
             {"insert":"bare\n","attributes":{"blockquote":true}}])"},
        {"<pre>let x;\n\n</pre>", R"([{"insert":"let x;\n","attributes":{"code-block":true}}])"},
        {"<p><a href=\"javascript:alert(1)\">bad</a> <a href=\"https://ok.org\">ok</a></p>",
         R"([{"insert":"bad"},{"insert":" "},{"insert":"ok","attributes":{"link":"https://ok.org/"}},{"insert":"\n"}])"},
        {"<html><body class=\"x\">plain</body></html>", R"([{"insert":"plain\n"}])"},
        {"<p></p>", R"([{"insert":"\n"}])"},
        {"<b>bold <i>both</i></b>",
         R"([{"insert":"bold ","attributes":{"bold":true}},{"insert":"both\n","attributes":{"bold":true,"italic":true}}])"},
        {"<p>text</p><img src=\"https://x.org/a.png\">",
         R"([{"insert":"text"},{"insert":"\n"},{"insert":{"image":"https://x.org/a.png"}},{"insert":"\n"}])"},
        {"<code-block>raw</code-block>", R"([{"insert":"raw\n","attributes":{"code-block":true}}])"},
        // Parsed as the content of a div: tags that belong elsewhere are
        // ignored, their text kept.
        {"<frameset><frame>hello", R"([{"insert":"hello\n"}])"},
        {"<img src=\"a.png\" width=\"\">",
         R"([{"insert":{"image":"a.png"},"attributes":{"width":""}},{"insert":"\n"}])"},
    };
    // The extra parentheses around the Json value keep the commas inside its braces from being
    // read as separators of macro arguments.
    for (const auto& c : cases)
        EXPECT_EQ(htmlToDocument(c.html), (Json{{"ops", Json::parse(c.ops)}})) << c.html;
    // Blank input gets no closing break, whereas the empty paragraph in the table above still
    // yields one "\n" insert.
    for (const char* blank : {"", "   \n", "<html><body></body></html>"})
        EXPECT_EQ(htmlToDocument(blank), (Json{{"ops", Json::array()}})) << blank;
}

TEST(HtmlToDocument, DropsScriptsStylesTemplatesAndNoscript) {
    struct Case {
        const char* html;
        const char* ops;
    };
    // The removed element still separates its neighbours: "a" and "b" around the script stay two
    // inserts, not "ab". When nothing else is left, the list is empty and no break is added.
    const Case cases[] = {
        {"<p>a<script>alert(1)</script>b</p>", R"([{"insert":"a"},{"insert":"b"},{"insert":"\n"}])"},
        {"<style>p{color:red}</style>text", R"([{"insert":"text\n"}])"},
        {"<template><b>t</b></template>x", R"([{"insert":"x\n"}])"},
        {"<noscript><i>n</i></noscript>x", R"([{"insert":"x\n"}])"},
        {"<h1>T<style>h1{}</style><noscript><b>n</b></noscript></h1>",
         R"([{"insert":"T\n","attributes":{"header":1}}])"},
        {"<ul><li>i<script>s</script></li></ul>", R"([{"insert":"i\n","attributes":{"list":"bullet"}}])"},
        {"<pre>c<template>t</template></pre>", R"([{"insert":"c\n","attributes":{"code-block":true}}])"},
        {"<script>only</script>", R"([])"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(htmlToDocument(c.html), (Json{{"ops", Json::parse(c.ops)}})) << c.html;
}

// The literal is cut after each run of hex escapes because the next letters, b to e, are hex
// digits themselves: "\x01b" would be read as one escape. The sample holds U+0001, U+001F, U+007F,
// U+0080, U+FDD0 and U+10FFFD.
TEST(HtmlToDocument, KeepsControlCharactersAsWritten) {
    // The parser would turn these into U+FFFD; the plain text keeps them.
    const std::string text = "a\x01"
                             "b\x1f\x7f\xC2\x80"
                             "c\xEF\xB7\x90"
                             "d\xF4\x8F\xBF\xBD"
                             "e";
    const Json document = htmlToDocument("<p>" + text + "</p>");
    // The paragraph's break sits in the second operation, so the first insert has to equal the
    // text exactly.
    EXPECT_EQ(document["ops"][0]["insert"], text);
    // Both routes to plain text, through the document and straight from the string, have to agree.
    EXPECT_EQ(documentToPlainText(document), htmlToPlainText(text));
    // Attribute values keep their control characters too, not just text.
    EXPECT_EQ(htmlToDocument("<img src=\"a\x02.png\">")["ops"][0]["insert"]["image"], "a\x02.png");
    // The parser's own replacements stay: a broken byte and a NUL reference.
    EXPECT_EQ(htmlToDocument("x\xFFy&#0;")["ops"][0]["insert"], "x\xEF\xBF\xBDy\xEF\xBF\xBD\n");
}

// Reserves the full length first, so the large inputs below are built without regrowing the
// string. repeat("ab", 3) gives "ababab", and zero times gives "".
std::string repeat(const std::string& piece, size_t times) {
    std::string out;
    out.reserve(piece.size() * times);
    for (size_t i = 0; i < times; ++i)
        out += piece;
    return out;
}

// Deep markup must neither exhaust a small command-thread stack nor take the
// parser quadratic time.
TEST(HtmlToDocument, SurvivesDeepNestingOnASmallStack) {
    struct Case {
        std::string html;
        const char* ops;
    };
    // Repeated nesting adds nothing to the result: 100000 b elements give one bold attribute, and
    // as many div, blockquote or list levels give one line. Some inputs leave their elements open
    // to the end, so closing them at the end of input is covered as well.
    const Case cases[] = {
        {repeat("<b>", 100000) + "x" + repeat("</b>", 100000),
         R"([{"insert":"x\n","attributes":{"bold":true}}])"},
        {repeat("<div>", 100000) + "x", R"([{"insert":"x\n"}])"},
        {repeat("<b><i><u><s><code>", 20000) + "x",
         R"([{"insert":"x\n","attributes":{"bold":true,"italic":true,"underline":true,"strike":true,"code":true}}])"},
        {repeat("<blockquote>", 100000) + "q" + repeat("</blockquote>", 100000) + "<p>after</p>",
         R"([{"insert":"q\n","attributes":{"blockquote":true}},{"insert":"after"},{"insert":"\n"}])"},
        {repeat("<ul><li>", 100000) + "deep", R"([{"insert":"deep\n","attributes":{"list":"bullet"}}])"},
        {"<p><a href=\"https://a.org\">" + repeat("<span>", 100000) + "l" + repeat("</span>", 100000) +
             "</a></p>",
         R"([{"insert":"l","attributes":{"link":"https://a.org/"}},{"insert":"\n"}])"},
    };
    // Conversion and comparison both run inside the callback. The failure message shows only the
    // first 40 characters, since the blockquote input is about 2.5 million bytes long.
    testing::runOnSmallStack([&] {
        for (const auto& c : cases)
            EXPECT_EQ(htmlToDocument(c.html), (Json{{"ops", Json::parse(c.ops)}})) << c.html.substr(0, 40);
    });
}

// Formatting left open across closing blocks is opened again in each new
// block; the copies must not pile up without bound either.
TEST(HtmlToDocument, BoundsReopenedFormatting) {
    // HTML parsing reopens at most three identical formatting elements, so each b gets its own
    // title to keep that limit from applying. Without another bound, block n would hold n nested b
    // elements, about 12.5 million over 5000 blocks.
    std::string html;
    for (int i = 0; i < 5000; ++i)
        html += "<div><b title=\"" + std::to_string(i) + "\">x</div>";
    testing::runOnSmallStack([&] {
        const Json document = htmlToDocument(html);
        std::string text;
        // The number of operations is left open: each one has to be bold and nothing else, and
        // their texts are joined for the length check.
        for (const auto& op : document["ops"]) {
            text += op["insert"].get<std::string>();
            EXPECT_EQ(op["attributes"], (Json{{"bold", true}}));
        }
        // 5000 letters and one closing break make 5001. The first character other than x is at
        // index 5000, so the break comes last and the div elements add none between the letters.
        EXPECT_EQ(text.size(), 5001u);
        EXPECT_EQ(text.find_first_not_of('x'), 5000u);
    });
}

TEST(HtmlToDocument, TurnsDisplayedStoredImagesBackIntoReferences) {
    // This path is shared state outside the test. It has to be set before the conversions, which
    // use it to recognise file URLs inside the library.
    library::setCachedLibraryPath("/data/accounts/u1/library");
    const std::string ref = "media/" + std::string(64, 'b') + ".png";
    // The file URL shrinks to its part below the library path, "media/…", and the width stays
    // beside it as an attribute.
    EXPECT_EQ(htmlToDocument("<img src=\"file:///data/accounts/u1/library/" + ref + "\" width=\"200\">"),
              (Json{{"ops", Json::parse(R"([{"insert":{"image":")" + ref +
                                        R"("},"attributes":{"width":"200"}},{"insert":"\n"}])")}}));
    // Our own display URL round-trips too.
    const Json shown = htmlToDocument(documentToHtml(
        Json{{"ops", Json::parse(R"([{"insert":{"image":")" + ref + R"("}},{"insert":"\n"}])")}}));
    // Only the way back is fixed here: whatever address documentToHtml writes for the reference,
    // htmlToDocument has to return the same reference.
    EXPECT_EQ(shown["ops"][0]["insert"]["image"], ref);
    // EXPECT checks carry on after a failure, so this reset is still reached and the path does not
    // leak into other tests.
    library::setCachedLibraryPath("");
}

TEST(PlainText, CollapsesWhiteSpaceAndDropsTags) {
    // The tags and the newlines between them merge into one space, and &amp; is not decoded.
    EXPECT_EQ(htmlToPlainText("<p>a &amp; b</p>\n\n<p>c</p>"), "a &amp; b c");
    EXPECT_EQ(htmlToPlainText("x<br>y"), "x y");
    // A "<" with no tag after it is kept as text.
    EXPECT_EQ(htmlToPlainText("  1 < 2  "), "1 < 2");
    // The image adds nothing and the lone break is trimmed away, which leaves an empty string.
    EXPECT_EQ(documentToPlainText(doc(R"([{"insert":{"image":"media/a.png"}},{"insert":"\n"}])")), "");
    // An embed leaves no gap, so the "b" before it and the "c" after it join as "bc". The
    // ideographic space U+3000 counts as white space and becomes a plain one.
    EXPECT_EQ(documentToPlainText(
                  doc(R"([{"insert":"a\n\n b"},{"insert":{"image":"x"}},{"insert":"c\u3000d\n"}])")),
              "a bc d");
    EXPECT_EQ(documentToPlainText(Json()), "");
}

} // namespace
} // namespace brimvale::content
