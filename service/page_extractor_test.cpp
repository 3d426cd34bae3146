// SPDX-License-Identifier: MIT
#include "service/page_extractor.h"

#include <gtest/gtest.h>

namespace brimvale::service {
namespace {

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
    EXPECT_EQ(page.paragraphs[0], "向量数据库把文本变成 向量，再按相似度检索。");
    EXPECT_EQ(page.keywords, (std::vector<std::string>{"向量检索", "embeddings", "ANN"}));
    const std::string all = pageText(page, 100000);
    for (const char* noise : {"NAV-NOISE", "FOOTER-NOISE", "SCRIPT-NOISE", "Site banner"})
        EXPECT_EQ(all.find(noise), std::string::npos) << noise;
}

TEST(PageExtractor, SummaryIsDeterministicFromTheExtraction) {
    const json::Json parsed = summarizePage(extractHtml(kArticle));
    EXPECT_EQ(parsed["title"], "向量数据库入门");
    EXPECT_EQ(parsed["summary"].get<std::string>().rfind("向量数据库把文本变成 向量", 0), 0u);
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
    EXPECT_EQ(extractHtml(pageToUtf8(gbk, "text/html")).title, "中文");
    EXPECT_EQ(pageToUtf8("plain ascii", "text/html; charset=utf-8"), "plain ascii");
}

} // namespace
} // namespace brimvale::service
