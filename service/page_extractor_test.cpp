// SPDX-License-Identifier: MIT
#include "service/page_extractor.h"

#include "service/html_flatten.h"

#include <gtest/gtest.h>
#include <gumbo.h>

#include <algorithm>

namespace brimvale::service {
namespace {

// Checks extraction, summaries, decoding and depth flattening on small pages held in the source.
// Most tests run extractHtml and then look at the page itself or at what summarizePage or pageText
// makes of it. This article is shared by the first two tests: it mixes noise outside the article
// with full-width and ASCII separators and a repeated keyword, so changing it affects the
// expectations of both. The last test calls flattenDeepHtml directly and measures its effect with
// the parser.
const char* kArticle = R"html(<!doctype html><html><head>
<title>Fallback title</title>
<meta property="og:title" content="向量数据库入门">
<meta name="keywords" content="向量检索， embeddings;ANN,向量检索">
<script>var tracking = "SCRIPT-NOISE";</script>
</head><body>
<nav><a href="/">NAV-NOISE home</a></nav>
<header><h1>Site banner</h1></header>
<article>
  <h1>向量数据库入门</h1>
  <p>向量数据库把文本变成   向量，再按相似度检索。</p>
  <h2>为什么需要 ANN</h2>
  <p>精确检索太慢。近似最近邻在速度与召回之间取舍。</p>
  <h2>常见索引</h2>
  <p>HNSW 与 IVF 是两种常见的索引。</p>
</article>
<footer>FOOTER-NOISE</footer>
</body></html>)html";

TEST(PageExtractor, TakesTitleParagraphsAndHeadingsButNoSiteChrome) {
    const ExtractedPage page = extractHtml(kArticle);
    EXPECT_EQ(page.title, "向量数据库入门");
    ASSERT_EQ(page.paragraphs.size(), 3u);
    // The run of three spaces in the source comes out as one.
    EXPECT_EQ(page.paragraphs[0], "向量数据库把文本变成 向量，再按相似度检索。");
    // The full-width comma, the semicolon and the ASCII comma each split the list, and the second
    // "向量检索" is dropped.
    EXPECT_EQ(page.keywords, (std::vector<std::string>{"向量检索", "embeddings", "ANN"}));
    const std::string all = pageText(page, 100000);
    for (const char* noise : {"NAV-NOISE", "FOOTER-NOISE", "SCRIPT-NOISE", "Site banner"})
        EXPECT_EQ(all.find(noise), std::string::npos) << noise;
}

TEST(PageExtractor, SummaryIsDeterministicFromTheExtraction) {
    const json::Json parsed = summarizePage(extractHtml(kArticle));
    EXPECT_EQ(parsed["title"], "向量数据库入门");
    EXPECT_EQ(parsed["summary"].get<std::string>().rfind("向量数据库把文本变成 向量", 0), 0u);
    // The h1 equals the title, so it is no key point. Two headings leave room for a third entry,
    // but the summary has already used all three short paragraphs, so no sentence is left to fill
    // it.
    EXPECT_EQ(parsed["keyPoints"], json::Json::array({"为什么需要 ANN", "常见索引"}));
    EXPECT_EQ(parsed["tags"], json::Json::array({"向量检索", "embeddings", "ANN"}));
    EXPECT_EQ(summarizePage(extractHtml(kArticle)), parsed);
}

TEST(PageExtractor, WithoutKeywordsTagsAreTheMostFrequentWords) {
    const ExtractedPage page = extractHtml(
        "<html><head><title>Rust ownership explained</title></head><body>"
        "<p>Ownership rules make Rust memory safe. Borrowing lends ownership for a while.</p>"
        "<p>The borrow checker enforces ownership and borrowing rules at compile time.</p></body></html>");
    const json::Json parsed = summarizePage(page);
    ASSERT_FALSE(parsed["tags"].empty());
    // "ownership" scores 3 from the title and 1 for each of its three uses in the paragraphs, 6 in
    // all. "rust" follows with 3 + 1 = 4.
    EXPECT_EQ(parsed["tags"][0], "ownership");
    EXPECT_EQ(parsed["title"], "Rust ownership explained");
}

TEST(PageExtractor, PageWithoutTitleHasAnEmptyTitle) {
    const json::Json parsed =
        summarizePage(extractHtml("<html><body><p>Only a paragraph here.</p></body></html>"));
    EXPECT_EQ(parsed["title"], "");
    EXPECT_EQ(parsed["summary"], "Only a paragraph here.");
}

TEST(PageExtractor, DecodesGbkPagesToUtf8) {
    // "中文" in GBK.
    const std::string gbk = "<html><head><meta charset=\"gbk\"><title>\xD6\xD0\xCE\xC4</title></head></html>";
    // The content type names no charset here, so the page's own meta tag has to supply gbk.
    EXPECT_EQ(extractHtml(pageToUtf8(gbk, "text/html")).title, "中文");
    EXPECT_EQ(pageToUtf8("plain ascii", "text/html; charset=utf-8"), "plain ascii");
}

std::string repeat(const std::string& piece, size_t times) {
    std::string out;
    out.reserve(piece.size() * times);
    for (size_t i = 0; i < times; ++i)
        out += piece;
    return out;
}

TEST(PageExtractor, SurvivesHostileNestingAndKeepsTheText) {
    // Far beyond the 256 levels extractHtml lets through, so most of these tags get dropped while
    // the title and the innermost text must remain.
    const size_t levels = 100000;
    const struct {
        const char* name;
        std::string open, close;
    } pages[] = {
        {"div", "<div>", "</div>"},
        {"mixed formatting", "<b><i><span><u>", "</u></span></i></b>"},
        {"stray end tags", "<div></x>", ""},
        {"end tags the parser ignores", "<div><table></div>", ""},
    };
    for (const auto& p : pages) {
        const std::string html = "<html><head><title>Deep</title></head><body>" + repeat(p.open, levels) +
                                 "<p>The deepest paragraph.</p>" + repeat(p.close, levels) + "</body></html>";
        const ExtractedPage page = extractHtml(html);
        EXPECT_EQ(page.title, "Deep") << p.name;
        ASSERT_FALSE(page.paragraphs.empty()) << p.name;
        EXPECT_NE(page.paragraphs.back().find("The deepest paragraph."), std::string::npos) << p.name;
    }
}

// The depth of the tree the HTML parser builds.
size_t parsedDepth(const std::string& html) {
    GumboOutput* output = gumbo_parse(html.c_str());
    size_t deepest = 0;
    // An explicit stack replaces recursion, so a very deep tree cannot exhaust the call stack. The
    // root element counts as depth 1.
    std::vector<std::pair<const GumboNode*, size_t>> stack{{output->root, 1}};
    while (!stack.empty()) {
        const auto [node, depth] = stack.back();
        stack.pop_back();
        // Only for an element node is v.element the active member of the union, so other nodes are
        // skipped before their children are read.
        if (node->type != GUMBO_NODE_ELEMENT) continue;
        deepest = std::max(deepest, depth);
        for (unsigned i = 0; i < node->v.element.children.length; ++i)
            stack.emplace_back(static_cast<const GumboNode*>(node->v.element.children.data[i]), depth + 1);
    }
    gumbo_destroy_output(&kGumboDefaultOptions, output);
    return deepest;
}

TEST(FlattenDeepHtml, KeepsShallowPagesAndTextButDropsTagsBeyondTheDepth) {
    const std::string shallow = "<!doctype html><html><body><!-- <div><div> --><script>if (a<b) x='<div>';"
                                "</script><div><p>one<p>two<br><img src=x><svg><path/><path/></svg></div>"
                                "</body></html>";
    // The page must come back byte for byte, although it holds tags inside a comment and a script,
    // unclosed paragraphs, void elements and self-closing svg paths.
    EXPECT_EQ(flattenDeepHtml(shallow, 4), shallow);
    // Of six nested divs the inner three lose both their start and end tags, while the text stays.
    // The div after them is kept, which shows that the depth count has returned to zero.
    EXPECT_EQ(flattenDeepHtml(repeat("<div>", 6) + "x" + repeat("</div>", 6) + "<div>y</div>", 3),
              "<div><div><div>x</div></div></div><div>y</div>");
    // The parser ignores these end tags, so they must not make room for more.
    for (const std::string piece : {"<div></span>", "<div/>", "<b></b0>"}) {
        const std::string html = repeat(piece, 60);
        // Confirms the premise first: unflattened, these 60 pieces really do nest more than 60
        // deep. In "<div/>" the slash has no effect on an HTML div, so the element stays open.
        EXPECT_GT(parsedDepth(html), 60u) << piece;
        EXPECT_LE(parsedDepth(flattenDeepHtml(html, 5)), 5u + 4u) << piece; // + html, body, tbody...
    }
}

} // namespace
} // namespace brimvale::service
