// SPDX-License-Identifier: MIT
#include "service/page_extractor.h"

#include "service/html_flatten.h"

#include <gumbo.h>
#include <iconv.h>

#include <algorithm>
#include <cerrno>
#include <cctype>
#include <map>
#include <memory>
#include <set>

namespace brimvale::service {
namespace {

constexpr size_t kMaxTitle = 200;
constexpr size_t kSummaryChars = 400;
constexpr size_t kMaxPointChars = 200;
constexpr size_t kMaxKeyPoints = 8;
constexpr size_t kMaxTags = 6;
// Deeper than any real page; bounds the parser's time on a hostile one.
constexpr size_t kMaxNesting = 256;

std::string lower(std::string s) {
    std::transform(s.begin(), s.end(), s.begin(), [](unsigned char c) { return std::tolower(c); });
    return s;
}

// Collapses runs of white space (ASCII and no-break space) to one space and trims.
std::string collapse(const std::string& text) {
    std::string out;
    bool space = false;
    for (size_t i = 0; i < text.size(); ++i) {
        const auto c = static_cast<unsigned char>(text[i]);
        const bool nbsp = c == 0xC2 && i + 1 < text.size() && static_cast<unsigned char>(text[i + 1]) == 0xA0;
        if (std::isspace(c) || nbsp) {
            space = true;
            if (nbsp) ++i;
            continue;
        }
        if (space && !out.empty()) out += ' ';
        space = false;
        out += static_cast<char>(c);
    }
    return out;
}

// Cuts UTF-8 text to at most maxBytes without splitting a character.
std::string cut(const std::string& text, size_t maxBytes, bool ellipsis = true) {
    if (text.size() <= maxBytes) return text;
    size_t end = maxBytes;
    while (end > 0 && (static_cast<unsigned char>(text[end]) & 0xC0) == 0x80)
        --end;
    return text.substr(0, end) + (ellipsis ? "…" : "");
}

bool isSkipped(GumboTag tag) {
    switch (tag) {
    case GUMBO_TAG_SCRIPT:
    case GUMBO_TAG_STYLE:
    case GUMBO_TAG_NOSCRIPT:
    case GUMBO_TAG_TEMPLATE:
    case GUMBO_TAG_SVG:
    case GUMBO_TAG_NAV:
    case GUMBO_TAG_HEADER:
    case GUMBO_TAG_FOOTER:
    case GUMBO_TAG_ASIDE:
    case GUMBO_TAG_FORM:
    case GUMBO_TAG_IFRAME:
    case GUMBO_TAG_BUTTON:
    case GUMBO_TAG_SELECT:
        return true;
    default:
        return false;
    }
}

// The walks below keep their own stack: the tree's depth comes from the page.
template <typename Visit> void walk(const GumboNode* root, Visit visit) {
    std::vector<const GumboNode*> stack{root};
    while (!stack.empty()) {
        const GumboNode* node = stack.back();
        stack.pop_back();
        if (!visit(node) || node->type != GUMBO_NODE_ELEMENT) continue;
        const GumboVector& children = node->v.element.children;
        for (unsigned i = children.length; i-- > 0;)
            stack.push_back(static_cast<const GumboNode*>(children.data[i]));
    }
}

void textOf(const GumboNode* root, std::string& out) {
    walk(root, [&out](const GumboNode* node) {
        if (node->type == GUMBO_NODE_TEXT || node->type == GUMBO_NODE_CDATA ||
            node->type == GUMBO_NODE_WHITESPACE) {
            out += node->v.text.text;
            return false;
        }
        if (node->type != GUMBO_NODE_ELEMENT || isSkipped(node->v.element.tag)) return false;
        if (node->v.element.tag == GUMBO_TAG_BR) out += ' ';
        return true;
    });
}

std::string textOf(const GumboNode* node) {
    std::string out;
    textOf(node, out);
    return collapse(out);
}

std::string attribute(const GumboNode* node, const char* name) {
    const GumboAttribute* a = gumbo_get_attribute(&node->v.element.attributes, name);
    return a ? a->value : "";
}

struct Walk {
    std::string titleTag, ogTitle, description, ogDescription, keywords;
    std::vector<const GumboNode*> containers; // article / main
    std::vector<std::string> headings;
    std::vector<std::string> paragraphs;
    std::string firstH1;
};

// Headings and paragraphs in document order; the text of a heading or
// paragraph is taken whole, so the walk does not go below it.
void collectBody(const GumboNode* root, Walk& w, bool inBodyText) {
    walk(root, [&w, inBodyText](const GumboNode* node) {
        if (node->type != GUMBO_NODE_ELEMENT) return false;
        const GumboTag tag = node->v.element.tag;
        if (isSkipped(tag)) return false;
        switch (tag) {
        case GUMBO_TAG_H1:
        case GUMBO_TAG_H2:
        case GUMBO_TAG_H3: {
            const std::string text = textOf(node);
            if (!text.empty()) {
                if (tag == GUMBO_TAG_H1 && w.firstH1.empty()) w.firstH1 = text;
                w.headings.push_back(text);
            }
            return false;
        }
        case GUMBO_TAG_P:
        case GUMBO_TAG_BLOCKQUOTE:
        case GUMBO_TAG_PRE: {
            const std::string text = textOf(node);
            if (!text.empty()) w.paragraphs.push_back(text);
            return false;
        }
        case GUMBO_TAG_LI:
            if (inBodyText) {
                const std::string text = textOf(node);
                if (text.size() >= 40) w.paragraphs.push_back(text);
                return false;
            }
            return true;
        default:
            return true;
        }
    });
}

void collectMeta(const GumboNode* root, Walk& w) {
    walk(root, [&w](const GumboNode* node) {
        if (node->type != GUMBO_NODE_ELEMENT) return false;
        const GumboTag tag = node->v.element.tag;
        if (tag == GUMBO_TAG_TITLE && w.titleTag.empty()) w.titleTag = textOf(node);
        if (tag == GUMBO_TAG_META) {
            const std::string name = lower(attribute(node, "name")),
                              property = lower(attribute(node, "property"));
            const std::string content = collapse(attribute(node, "content"));
            if (property == "og:title" && w.ogTitle.empty()) w.ogTitle = content;
            if (property == "og:description" && w.ogDescription.empty()) w.ogDescription = content;
            if (name == "description" && w.description.empty()) w.description = content;
            if (name == "keywords" && w.keywords.empty()) w.keywords = content;
        }
        if (tag == GUMBO_TAG_ARTICLE || tag == GUMBO_TAG_MAIN) w.containers.push_back(node);
        return tag != GUMBO_TAG_SCRIPT && tag != GUMBO_TAG_STYLE;
    });
}

std::vector<std::string> splitKeywords(const std::string& text) {
    std::vector<std::string> out;
    std::set<std::string> seen;
    std::string current;
    auto flush = [&] {
        std::string k = collapse(current);
        current.clear();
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
            i += 2;
        } else {
            current += c;
        }
    }
    flush();
    return out;
}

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

void countWords(const std::string& text, int weight, std::map<std::string, int>& counts) {
    std::string word;
    auto flush = [&] {
        if (word.size() >= 4 && word.size() <= 30 && !stopWords().count(word)) counts[word] += weight;
        word.clear();
    };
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
    size_t best = text.size();
    for (const char* end : {". ", "\xE3\x80\x82", "\xEF\xBC\x81", "\xEF\xBC\x9F", "! ", "? "}) {
        const size_t at = text.find(end);
        if (at != std::string::npos) best = std::min(best, at + std::string(end).size());
    }
    return collapse(text.substr(0, best));
}

std::string canonicalCharset(std::string charset) {
    charset = lower(charset);
    charset.erase(std::remove_if(charset.begin(), charset.end(),
                                 [](char c) { return c == '"' || c == '\'' || c == ' '; }),
                  charset.end());
    if (charset == "gb2312" || charset == "gbk") return "GB18030"; // supersets, as browsers do
    return charset;
}

std::string charsetFrom(const std::string& text) {
    const std::string l = lower(text);
    const auto at = l.find("charset=");
    if (at == std::string::npos) return "";
    size_t start = at + 8;
    while (start < l.size() && (l[start] == '"' || l[start] == '\''))
        ++start;
    size_t end = start;
    while (end < l.size() &&
           (std::isalnum(static_cast<unsigned char>(l[end])) || l[end] == '-' || l[end] == '_'))
        ++end;
    return l.substr(start, end - start);
}

struct IconvCloser {
    void operator()(void* cd) const { iconv_close(static_cast<iconv_t>(cd)); }
};

} // namespace

std::string pageToUtf8(const std::string& bytes, const std::string& contentType) {
    std::string charset = charsetFrom(contentType);
    if (charset.empty()) charset = charsetFrom(bytes.substr(0, 4096));
    charset = canonicalCharset(charset);
    if (charset.empty() || charset == "utf-8" || charset == "utf8" || charset == "us-ascii") return bytes;
    iconv_t cd = iconv_open("UTF-8", charset.c_str());
    if (cd == reinterpret_cast<iconv_t>(-1)) return bytes;
    std::unique_ptr<void, IconvCloser> owner(cd);
    std::string out(bytes.size() * 4 + 16, '\0');
    char* in = const_cast<char*>(bytes.data());
    size_t inLeft = bytes.size();
    char* outPtr = out.data();
    size_t outLeft = out.size();
    while (inLeft > 0) {
        if (iconv(cd, &in, &inLeft, &outPtr, &outLeft) == static_cast<size_t>(-1)) {
            if (errno == EILSEQ || errno == EINVAL) {
                // Skip one undecodable byte rather than lose the page.
                ++in;
                --inLeft;
                continue;
            }
            return bytes;
        }
    }
    out.resize(out.size() - outLeft);
    return out;
}

ExtractedPage extractHtml(const std::string& rawHtml) {
    const std::string html = flattenDeepHtml(rawHtml, kMaxNesting);
    std::unique_ptr<GumboOutput, void (*)(GumboOutput*)> output(
        gumbo_parse_with_options(&kGumboDefaultOptions, html.data(), html.size()),
        [](GumboOutput* o) { gumbo_destroy_output(&kGumboDefaultOptions, o); });
    Walk w;
    collectMeta(output->root, w);
    bool found = false;
    for (const GumboNode* container : w.containers) {
        Walk inner;
        collectBody(container, inner, true);
        if (!inner.paragraphs.empty()) {
            w.headings = std::move(inner.headings);
            w.paragraphs = std::move(inner.paragraphs);
            w.firstH1 = inner.firstH1;
            found = true;
            break;
        }
    }
    if (!found) collectBody(output->root, w, false);

    ExtractedPage page;
    page.title = !w.ogTitle.empty() ? w.ogTitle : !w.titleTag.empty() ? w.titleTag : w.firstH1;
    page.description = !w.description.empty() ? w.description : w.ogDescription;
    page.keywords = splitKeywords(w.keywords);
    std::set<std::string> seen;
    for (auto& h : w.headings)
        if (seen.insert(h).second) page.headings.push_back(std::move(h));
    page.paragraphs = std::move(w.paragraphs);
    return page;
}

ExtractedPage extractPlainText(const std::string& text) {
    ExtractedPage page;
    std::string block;
    auto flush = [&] {
        const std::string p = collapse(block);
        block.clear();
        if (p.empty()) return;
        if (page.title.empty())
            page.title = cut(p, kMaxTitle);
        else
            page.paragraphs.push_back(p);
    };
    size_t start = 0;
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
    flush();
    return page;
}

json::Json summarizePage(const ExtractedPage& page) {
    const std::string title = cut(page.title, kMaxTitle);

    std::string summary;
    size_t usedParagraphs = 0;
    if (collapse(page.description).size() >= 20) {
        summary = cut(collapse(page.description), kSummaryChars);
    } else {
        for (const auto& p : page.paragraphs) {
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
        countWords(page.title, 3, counts);
        for (const auto& h : page.headings)
            countWords(h, 2, counts);
        for (const auto& p : page.paragraphs)
            countWords(p, 1, counts);
        std::vector<std::pair<std::string, int>> ranked(counts.begin(), counts.end());
        std::stable_sort(ranked.begin(), ranked.end(),
                         [](const auto& a, const auto& b) { return a.second > b.second; });
        for (const auto& [word, count] : ranked)
            if (count >= 2 && tags.size() < kMaxTags) tags.push_back(word);
    }
    return json::Json{{"title", title}, {"summary", summary}, {"keyPoints", keyPoints}, {"tags", tags}};
}

std::string pageText(const ExtractedPage& page, size_t maxChars) {
    std::string text = page.title + "\n";
    if (!page.description.empty()) text += page.description + "\n";
    for (const auto& h : page.headings)
        text += "## " + h + "\n";
    for (const auto& p : page.paragraphs)
        text += p + "\n";
    return cut(text, maxChars, false);
}

} // namespace brimvale::service
