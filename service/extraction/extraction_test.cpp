// SPDX-License-Identifier: MIT
#include "service/extraction/charset.h"
#include "service/extraction/title.h"
#include "service/page_extractor.h"
#include "testing/small_stack.h"

#include <gtest/gtest.h>

namespace brimvale::service {
namespace {

using extraction::decodeToUtf8;

// Each row gives raw bytes and a Content-Type header and expects UTF-8. Only the encoding changes:
// a meta declaration stays in the output as it was, even when it names another charset.
TEST(PageCharset, DecodesWhatBrowsersAcceptFromHeaderBomOrMeta) {
    const struct {
        const char* name;
        // The bytes are a std::string because the UTF-16 row contains a zero byte and needs its
        // explicit length of 6. Its literal is split after the byte order mark, since the letter a
        // would otherwise be read as another hex digit of the escape.
        std::string bytes, contentType, utf8;
    } cases[] = {
        {"gbk named gb2312 in meta", "<meta charset=gb2312>\xD6\xD0\xCE\xC4", "text/html",
         "<meta charset=gb2312>中文"},
        {"gb18030 four-byte sequence from the header", "\x95\x32\x82\x36", "text/html; charset=GB18030",
         "\xF0\xA0\x80\x80"},
        {"shift_jis in http-equiv",
         "<meta http-equiv=\"Content-Type\" content=\"text/html; charset=Shift_JIS\">\x93\xfa\x96\x7b", "",
         "<meta http-equiv=\"Content-Type\" content=\"text/html; charset=Shift_JIS\">日本"},
        {"euc-kr read as windows-949", "<meta charset='euc-kr'>\xC7\xD1\xB1\xB9", "",
         "<meta charset='euc-kr'>한국"},
        {"windows-1251 from the header", "\xCC\xEE\xF1\xEA\xE2\xE0", "text/html;charset=\"windows-1251\"",
         "Москва"},
        {"latin1 label means windows-1252", "\x80 caf\xE9", "text/html; charset=ISO-8859-1", "€ café"},
        {"header wins over meta", "<meta charset=utf-8>caf\xE9", "text/html; charset=windows-1252",
         "<meta charset=utf-8>café"},
        {"utf-8 bom wins over header and meta", "\xEF\xBB\xBF<meta charset=gbk>é",
         "text/html; charset=koi8-r", "<meta charset=gbk>é"},
        {"utf-16le bom",
         std::string("\xFF\xFE"
                     "a\0\x2D\x4E",
                     6),
         "", "a中"},
        {"meta naming utf-16 is read as utf-8", "<meta charset=utf-16>é", "", "<meta charset=utf-16>é"},
        {"undeclared latin1 text", "na\xEFve caf\xE9 cr\xE8me br\xFBl\xE9", "", "naïve café crème brûlé"},
        {"utf-7 is refused like browsers do", "<meta charset=utf-7>+AGE-", "", "<meta charset=utf-7>+AGE-"},
        {"invalid bytes become replacement characters", "\xD6\xD0\xFF", "text/html; charset=gbk",
         "中\xEF\xBF\xBD"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(decodeToUtf8(c.bytes, c.contentType), c.utf8) << c.name;
}

// Each row fills the places a page can state its title and expects one choice. An empty string
// stands for a source that the page lacks. Rows with a separator inside the headline guard against
// cutting too much, and the last row expects an empty title when nothing is given.
TEST(PageTitle, PrefersTheHeadlineOverSiteDecoration) {
    const struct {
        const char* name;
        std::string titleTag, ogTitle, ldHeadline, siteName;
        std::vector<std::string> h1s;
        std::string title;
    } cases[] = {
        {"pipe and site name", "Tides rise again | The Ledger", "", "", "", {}, "Tides rise again"},
        {"dash, no site name known",
         "How rivers carve canyons - Earth Notes",
         "",
         "",
         "",
         {},
         "How rivers carve canyons"},
        {"em dash with og:site_name", "A — B: a story — Circuit", "", "", "Circuit", {}, "A — B: a story"},
        {"underscore chains of a portal",
         "三条地铁线路开通_新闻中心_华城网",
         "",
         "",
         "",
         {},
         "三条地铁线路开通"},
        {"h1 confirmed by title beats og:title with a site suffix",
         "Budget passes - Politics - Daily",
         "Budget passes | Daily",
         "",
         "",
         {"Daily", "Budget passes"},
         "Budget passes"},
        {"a headline that holds a separator itself",
         "Python - A Guide - Site",
         "",
         "",
         "",
         {"Python - A Guide"},
         "Python - A Guide"},
        {"structured headline when no h1 matches",
         "Site",
         "Site",
         "Real headline",
         "Site",
         {},
         "Real headline"},
        {"og:title without decoration", "Home", "Why cats purr", "", "", {}, "Why cats purr"},
        {"only an h1", "", "", "", "", {"Lonely headline"}, "Lonely headline"},
        {"nothing", "", "", "", "", {}, ""},
    };
    for (const auto& c : cases) {
        // Built anew for each row, so no field carries over from the row before.
        extraction::PageMetadata meta;
        meta.titleTag = c.titleTag;
        meta.ogTitle = c.ogTitle;
        meta.ldHeadline = c.ldHeadline;
        meta.siteName = c.siteName;
        meta.h1s = c.h1s;
        EXPECT_EQ(extraction::chooseTitle(meta), c.title) << c.name;
    }
}

// Flattens the blocks to one per line with a hash before headings, so a single text search can
// also tell whether a block was kept as a heading.
std::string joined(const ExtractedPage& page) {
    std::string text;
    for (const auto& block : page.blocks)
        text += (block.heading ? "# " : "") + block.text + "\n";
    return text;
}

// 115 characters with three commas and a closing full stop, so a paragraph made of it looks like
// prose to the scorer. Tests put a distinct word in front to tell the copies apart.
const std::string kProse =
    "Prose that a reader came for, with commas, clauses, and enough words to count as a "
    "paragraph of the article itself.";

// The wanted and unwanted paragraphs share the same prose, so only their markup, names and place
// in the page can separate them.
TEST(PageContent, KeepsTheArticleAndDropsChromeHiddenNodesAndLinkLists) {
    // Every unwanted part carries its own marker word, so a failure shows which rule let it in. If
    // lengths count characters, the kept text comes to about 370, under kEnoughText, so the looser
    // passes run too and would need more than about 1000 to replace it.
    const std::string html =
        "<html><head><title>Story | Site</title></head><body>"
        "<div class=\"cookie-banner\">We use cookies to improve your experience, agree to continue.</div>"
        "<div id=\"wrap\"><div class=\"post-body\"><h1>Story</h1>"
        "<p>First " +
        kProse + "</p><p hidden>HIDDEN-ATTR " + kProse +
        "</p>"
        "<p>Second " +
        kProse +
        "<span style=\"display : none\">NONE-STYLE</span></p>"
        "<div style=\"visibility:hidden\">INVISIBLE " +
        kProse +
        "</div>"
        "<div aria-hidden=\"true\">ARIA " +
        kProse +
        "</div>"
        "<ul class=\"links\"><li><a href=\"/1\">LINKLIST one related story</a></li>"
        "<li><a href=\"/2\">LINKLIST two related story</a></li></ul>"
        "<h2>Section</h2><p>Third " +
        kProse +
        "</p></div>"
        "<div class=\"comments\"><p>COMMENT " +
        kProse + "</p><p>COMMENT " + kProse +
        "</p></div>"
        "<div class=\"sidebar\"><p>SIDEBAR " +
        kProse +
        "</p></div></div>"
        "<script>var SCRIPT = 1;</script></body></html>";
    const ExtractedPage page = extractHtml(html);
    EXPECT_EQ(page.title, "Story");
    const std::string text = joined(page);
    for (const char* kept : {"First Prose", "Second Prose", "Third Prose", "# Section"})
        EXPECT_NE(text.find(kept), std::string::npos) << kept << "\n" << text;
    // The last entry checks that the h1 is left out of the blocks, because it repeats the title
    // that was chosen from the title tag.
    for (const char* dropped : {"cookies", "HIDDEN-ATTR", "NONE-STYLE", "INVISIBLE", "ARIA", "LINKLIST",
                                "COMMENT", "SIDEBAR", "SCRIPT", "# Story"})
        EXPECT_EQ(text.find(dropped), std::string::npos) << dropped << "\n" << text;
}

TEST(PageContent, ReadsTextSeparatedByLineBreaksInDivsAsParagraphs) {
    // The second pair of breaks has a newline between them. That whitespace collapses to nothing
    // and must not become a paragraph of its own, and the menu link must not add one either.
    const ExtractedPage page =
        extractHtml("<html><body><div class=\"menu\"><a href=\"/\">Home</a></div>"
                    "<div>One " +
                    kProse + "<br><br>Two " + kProse + "<br>\n<br>Three " + kProse + "</div></body></html>");
    // An assert rather than an expect, because the next line indexes the vector and must not run
    // when it is too short.
    ASSERT_EQ(page.paragraphs.size(), 3u) << joined(page);
    EXPECT_EQ(page.paragraphs[1], "Two " + kProse);
}

TEST(PageContent, ShortPagesAndAppShellsStillYieldText) {
    // Twelve characters are below kMinParagraph, so no block becomes a candidate and the text
    // comes from the fallback at the end of run.
    EXPECT_EQ(extractHtml("<html><body><div><span>Just a line.</span></div></body></html>").paragraphs,
              std::vector<std::string>{"Just a line."});
    // The body holds only a loading notice, so the article has to come from the structured data in
    // the head. The doubled backslashes reach the JSON as newline escapes, which become the blank
    // line between the two paragraphs.
    const ExtractedPage shell = extractHtml(
        "<html><head><script type=\"application/ld+json\">{\"@type\":\"NewsArticle\",\"headline\":\"H\","
        "\"articleBody\":\"One " +
        kProse + "\\n\\nTwo " + kProse +
        "\","
        "\"author\":{\"name\":\"Ann Lee\"},\"datePublished\":\"2026-01-02\"}</script></head>"
        "<body><div id=\"root\">Loading…</div></body></html>");
    EXPECT_EQ(shell.title, "H");
    EXPECT_EQ(shell.paragraphs, (std::vector<std::string>{"One " + kProse, "Two " + kProse}));
    EXPECT_EQ(shell.byline, "Ann Lee");
    EXPECT_EQ(shell.publishedTime, "2026-01-02");
}

TEST(PageContent, ReadsWhatThePageStatesAboutItself) {
    const ExtractedPage page = extractHtml(
        "<html lang=\"fr\"><head><meta property=\"og:site_name\" content=\"Le Site\">"
        "<meta name=\"author\" content=\"Jean Dupont\"><meta name=\"description\" content=\"Un résumé.\">"
        "<meta property=\"article:published_time\" content=\"2026-02-03T10:00:00Z\"></head>"
        "<body><p>" +
        kProse + "</p></body></html>");
    // Comparing the whole object also makes an unexpected extra key fail.
    EXPECT_EQ(pageDetails(page), json::Json({{"description", "Un résumé."},
                                             {"byline", "Jean Dupont"},
                                             {"siteName", "Le Site"},
                                             {"publishedTime", "2026-02-03T10:00:00Z"},
                                             {"language", "fr"}}));
}

// A walk that used one stack frame per level would overflow here. The text is checked as well, so
// stopping early at some depth would fail the test too.
TEST(PageContent, DeepNestingDoesNotExhaustASmallStack) {
    std::string html = "<html><head><title>Deep</title></head><body>";
    // Each wrapper is the only element child of the one around it, so the climb at the end of
    // candidate selection is exercised over the long chain as well.
    for (int i = 0; i < 100000; ++i)
        html += "<div class=\"content\">";
    html += "<p>" + kProse + "</p>";
    for (int i = 0; i < 100000; ++i)
        html += "</div>";
    html += "</body></html>";
    ExtractedPage page;
    // The page is declared outside the lambda so that the checks can read it after the call.
    testing::runOnSmallStack([&] { page = extractHtml(html); });
    EXPECT_EQ(page.title, "Deep");
    EXPECT_EQ(page.paragraphs, std::vector<std::string>{kProse});
}

} // namespace
} // namespace brimvale::service
