// SPDX-License-Identifier: MIT
#include "service/page_extractor.h"

#include "service/extraction/charset.h"
#include "service/extraction/metadata.h"
#include "service/extraction/text.h"
#include "service/extraction/title.h"
#include "service/html_flatten.h"

#include <gumbo.h>

#include <algorithm>
#include <cctype>
#include <map>
#include <memory>
#include <set>

namespace brimvale::service {
namespace {

// Turns a fetched page into an ExtractedPage and then into the answers built from it. Raw bytes go
// through pageToUtf8 first, since the parsing and cutting below work on UTF-8. extractHtml or
// extractPlainText then fills the page, and summarizePage, pageText and pageDetails only read it,
// so they can run in any order. The functions share no changing state, so the same page gives the
// same result each time.
constexpr size_t kMaxTitle = 200;
constexpr size_t kSummaryChars = 400;
constexpr size_t kMaxPointChars = 200;
constexpr size_t kMaxKeyPoints = 8;
constexpr size_t kMaxTags = 6;
// Deeper than any real page; bounds the parser's time on a hostile one.
constexpr size_t kMaxNesting = 256;

using extraction::collapse;

std::string lower(const std::string& s) {
    return extraction::lowerAscii(s);
}

// The limits passed here count bytes, even where a constant's name speaks of chars: 200 bytes hold
// about 66 Chinese characters of three bytes each.
std::string cut(const std::string& text, size_t maxBytes, bool ellipsis = true) {
    return extraction::cutUtf8(text, maxBytes, ellipsis);
}

std::vector<std::string> splitKeywords(const std::string& text) {
    std::vector<std::string> out;
    std::set<std::string> seen;
    std::string current;
    auto flush = [&] {
        std::string k = collapse(current);
        current.clear();
        // current is cleared before this return, so a rejected keyword cannot run into the next
        // one. The set holds the lowercased form while the list keeps the first spelling, so "ANN,
        // ann" yields just "ANN".
        if (k.empty() || k.size() > 60) return;
        if (seen.insert(lower(k)).second) out.push_back(k);
    };
    for (size_t i = 0; i < text.size(); ++i) {
        const char c = text[i];
        // ",", ";", and the full-width "，" "；" "、"
        if (c == ',' || c == ';') {
            flush();
        } else if (text.compare(i, 3, "\xEF\xBC\x8C") == 0 || text.compare(i, 3, "\xEF\xBC\x9B") == 0 ||
                   text.compare(i, 3, "\xE3\x80\x81") == 0) {
            flush();
            // The separator is three bytes long: this skips two and the loop's own step skips the
            // third. Near the end of the text, compare sees fewer than three bytes and simply does
            // not match.
            i += 2;
        } else {
            current += c;
        }
    }
    flush();
    return out;
}

// Entries must be lowercase, because countWords lowercases a word before it looks it up here.
const std::set<std::string>& stopWords() {
    static const std::set<std::string> words = {
        "about", "after", "also",  "been",  "before", "being", "between", "both",    "could", "does",
        "each",  "from",  "have",  "here",  "into",   "just",  "like",    "more",    "most",  "much",
        "only",  "other", "over",  "same",  "should", "some",  "such",    "than",    "that",  "their",
        "them",  "then",  "there", "these", "they",   "this",  "those",   "through", "under", "very",
        "what",  "when",  "where", "which", "while",  "will",  "with",    "would",   "your",  "http",
        "https", "www",   "html",  "were",  "many"};
    return words;
}

// Adds weight to counts for each run of ASCII letters. Under the default C locale every other
// byte, including those of Chinese characters, ends a word, so purely Chinese text adds nothing.
void countWords(const std::string& text, int weight, std::map<std::string, int>& counts) {
    std::string word;
    auto flush = [&] {
        if (word.size() >= 4 && word.size() <= 30 && !stopWords().count(word)) counts[word] += weight;
        word.clear();
    };
    // The unsigned type matters: std::isalpha has undefined behaviour for the negative values a
    // plain char can hold.
    for (unsigned char c : text) {
        if (std::isalpha(c))
            word += static_cast<char>(std::tolower(c));
        else
            flush();
    }
    flush();
}

// The first sentence of a paragraph, ending at ". ", "。", "！" or "？".
std::string firstSentence(const std::string& text) {
    // Starting at the full length makes a paragraph without any end mark count as one sentence.
    size_t best = text.size();
    for (const char* end : {". ", "\xE3\x80\x82", "\xEF\xBC\x81", "\xEF\xBC\x9F", "! ", "? "}) {
        const size_t at = text.find(end);
        // The earliest end wins and its mark is kept. For "One. Two! Three", ". " is found at 3
        // and "! " at 8, so best becomes 5 and the result is "One."
        if (at != std::string::npos) best = std::min(best, at + std::string(end).size());
    }
    return collapse(text.substr(0, best));
}

} // namespace

std::string pageToUtf8(const std::string& bytes, const std::string& contentType) {
    return extraction::decodeToUtf8(bytes, contentType);
}

ExtractedPage extractHtml(const std::string& rawHtml) {
    // Flattening comes before parsing so that the parser never sees the deep nesting. The string
    // must stay alive as long as output does, because Gumbo's nodes point back into the buffer
    // they were parsed from.
    const std::string html = flattenDeepHtml(rawHtml, kMaxNesting);
    std::unique_ptr<GumboOutput, void (*)(GumboOutput*)> output(
        gumbo_parse_with_options(&kGumboDefaultOptions, html.data(), html.size()),
        [](GumboOutput* o) { gumbo_destroy_output(&kGumboDefaultOptions, o); });
    const extraction::PageMetadata meta = extraction::readMetadata(output->root);

    ExtractedPage page;
    // The title is chosen before the content because extractContent takes it as an input.
    page.title = extraction::chooseTitle(meta);
    page.blocks = extraction::extractContent(output->root, page.title, html.size());
    // The publisher's own copy of the article wins when the markup yields much less of it.
    if (!meta.ldBody.empty()) {
        auto structured = extraction::paragraphsOfText(meta.ldBody);
        const int fromMarkup = extraction::contentLength(page.blocks);
        const int fromData = extraction::contentLength(structured);
        // With 1000 from the data, markup measuring 599 is replaced and 600 is kept. Structured
        // text of 100 or less never replaces the markup's blocks.
        if (fromData > 100 && fromMarkup < fromData * 6 / 10) page.blocks = std::move(structured);
    }
    // Only headings are deduplicated, and only in page.headings; page.blocks keeps each repeat in
    // its place in the reading order.
    std::set<std::string> seen;
    for (const auto& block : page.blocks) {
        if (!block.heading)
            page.paragraphs.push_back(block.text);
        else if (seen.insert(block.text).second)
            page.headings.push_back(block.text);
    }
    page.description = meta.description;
    page.keywords = splitKeywords(meta.keywords);
    page.byline = cut(meta.byline, kMaxTitle);
    page.siteName = cut(meta.siteName, kMaxTitle);
    page.publishedTime = cut(meta.publishedTime, 64, false);
    page.language = cut(meta.language, 35, false);
    return page;
}

// Splits text into blocks at blank lines. The first block becomes the title and appears in neither
// paragraphs nor blocks, so "A\n\nB" gives the title "A" and one paragraph "B".
ExtractedPage extractPlainText(const std::string& text) {
    ExtractedPage page;
    std::string block;
    auto flush = [&] {
        const std::string p = collapse(block);
        block.clear();
        if (p.empty()) return;
        if (page.title.empty()) {
            page.title = cut(p, kMaxTitle);
        } else {
            page.paragraphs.push_back(p);
            page.blocks.push_back({false, p});
        }
    };
    size_t start = 0;
    // The <= lets empty text, or text ending in a newline, make one last pass with start equal to
    // size(), where substr is still valid and returns an empty line.
    while (start <= text.size()) {
        const size_t end = text.find('\n', start);
        const std::string line =
            text.substr(start, end == std::string::npos ? std::string::npos : end - start);
        if (collapse(line).empty())
            flush();
        else
            block += line + "\n";
        if (end == std::string::npos) break;
        start = end + 1;
    }
    // The last block has no blank line after it when the text ends without one, so it is flushed
    // here. With nothing pending this does nothing.
    flush();
    return page;
}

json::Json summarizePage(const ExtractedPage& page) {
    const std::string title = cut(page.title, kMaxTitle);

    std::string summary;
    // Counts the paragraphs the summary consumed, so that key points do not repeat them. It stays
    // 0 when the description serves as the summary.
    size_t usedParagraphs = 0;
    if (collapse(page.description).size() >= 20) {
        summary = cut(collapse(page.description), kSummaryChars);
    } else {
        for (const auto& p : page.paragraphs) {
            // The length is checked before appending, so the last paragraph may overshoot; the cut
            // after the loop trims it.
            if (summary.size() >= kSummaryChars) break;
            summary += summary.empty() ? p : " " + p;
            ++usedParagraphs;
        }
        summary = cut(summary, kSummaryChars);
    }

    json::Json keyPoints = json::Json::array();
    for (const auto& h : page.headings) {
        if (keyPoints.size() >= kMaxKeyPoints) break;
        if (h != title) keyPoints.push_back(cut(h, kMaxPointChars));
    }
    // Sentences only top the list up to three, whereas headings alone may fill it to
    // kMaxKeyPoints. With four headings this loop does not run.
    for (size_t i = usedParagraphs; i < page.paragraphs.size() && keyPoints.size() < 3; ++i) {
        const std::string sentence = firstSentence(page.paragraphs[i]);
        if (sentence.size() >= 10) keyPoints.push_back(cut(sentence, kMaxPointChars));
    }

    json::Json tags = json::Json::array();
    if (!page.keywords.empty()) {
        for (const auto& k : page.keywords)
            if (tags.size() < kMaxTags) tags.push_back(k);
    } else {
        std::map<std::string, int> counts;
        // Weights decide what passes the count >= 2 test below: one use in the title (3) or in a
        // heading (2) is enough, while a word found only in paragraphs must occur twice.
        countWords(page.title, 3, counts);
        for (const auto& h : page.headings)
            countWords(h, 2, counts);
        for (const auto& p : page.paragraphs)
            countWords(p, 1, counts);
        std::vector<std::pair<std::string, int>> ranked(counts.begin(), counts.end());
        // The map hands over words in alphabetical order and the stable sort keeps it among equal
        // counts, so ties always come out the same way.
        std::stable_sort(ranked.begin(), ranked.end(),
                         [](const auto& a, const auto& b) { return a.second > b.second; });
        for (const auto& [word, count] : ranked)
            if (count >= 2 && tags.size() < kMaxTags) tags.push_back(word);
    }
    return json::Json{{"title", title}, {"summary", summary}, {"keyPoints", keyPoints}, {"tags", tags}};
}

std::string pageText(const ExtractedPage& page, size_t maxChars) {
    std::string text = page.title + "\n";
    // The description stands in for the text only when no block was extracted.
    if (page.blocks.empty() && !page.description.empty()) text += page.description + "\n";
    for (const auto& block : page.blocks) {
        text += block.heading ? "## " + block.text : block.text;
        text += "\n";
        // Stops once the limit is passed, so a long page is not assembled in full only to be cut.
        if (text.size() > maxChars) break;
    }
    return cut(text, maxChars, false);
}

json::Json pageDetails(const ExtractedPage& page) {
    json::Json details = json::Json::object();
    const auto put = [&details](const char* key, const std::string& value) {
        if (!value.empty()) details[key] = value;
    };
    // extractHtml stores the description uncut, unlike the byline and the fields after it, so it
    // is shortened here.
    put("description", cut(collapse(page.description), kSummaryChars));
    put("byline", page.byline);
    put("siteName", page.siteName);
    put("publishedTime", page.publishedTime);
    put("language", page.language);
    return details;
}

} // namespace brimvale::service
