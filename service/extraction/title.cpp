// SPDX-License-Identifier: MIT
#include "service/extraction/title.h"

#include "service/extraction/text.h"

#include <algorithm>
#include <array>
#include <string_view>
#include <vector>

namespace brimvale::service::extraction {
namespace {

// Separators between a headline and the site's name, longest first.
constexpr std::array<std::string_view, 16> kSeparators = {" | ", " - ", " – ", " — ", " :: ", " · ",
                                                          " » ", " « ", " / ", " ~ ", "｜",   "_",
                                                          " _ ", "|",   "—",   " -- "};

struct Part {
    std::string text;
    std::string separatorBefore;
};

std::vector<Part> split(const std::string& title) {
    std::vector<Part> parts;
    std::string sepBefore;
    size_t start = 0, i = 0;
    while (i < title.size()) {
        std::string_view found;
        for (auto sep : kSeparators)
            if (title.compare(i, sep.size(), sep) == 0 && sep.size() > found.size()) found = sep;
        // A bare "-" or "|" between words is part of the headline ("x-ray", "e|b").
        if (!found.empty()) {
            parts.push_back({title.substr(start, i - start), sepBefore});
            sepBefore = std::string(found);
            i += found.size();
            start = i;
        } else {
            ++i;
        }
    }
    parts.push_back({title.substr(start), sepBefore});
    for (auto& p : parts)
        p.text = collapse(p.text);
    parts.erase(std::remove_if(parts.begin(), parts.end(), [](const Part& p) { return p.text.empty(); }),
                parts.end());
    return parts;
}

// Comparable form: lowercase, single spaces, typographic quotes and dashes plain.
std::string normalized(const std::string& text) {
    std::string s = lowerAscii(collapse(text));
    for (auto [from, to] :
         std::initializer_list<std::pair<std::string_view, std::string_view>>{{"\xE2\x80\x99", "'"},
                                                                              {"\xE2\x80\x98", "'"},
                                                                              {"\xE2\x80\x9C", "\""},
                                                                              {"\xE2\x80\x9D", "\""},
                                                                              {"\xE2\x80\x93", "-"},
                                                                              {"\xE2\x80\x94", "-"},
                                                                              {"\xC2\xA0", " "}}) {
        size_t at = 0;
        while ((at = s.find(from, at)) != std::string::npos) {
            s.replace(at, from.size(), to);
            at += to.size();
        }
    }
    return s;
}

std::string join(const std::vector<Part>& parts, size_t from, size_t to) {
    std::string out;
    for (size_t i = from; i < to; ++i)
        out += (i == from ? "" : parts[i].separatorBefore) + parts[i].text;
    return out;
}

// About how many words: spaces part Latin words, ideographs pair up.
int words(const std::string& text) {
    int count = 1, cjk = 0;
    size_t i = 0;
    while (i < text.size()) {
        const char32_t cp = nextCodePoint(text, i);
        if (cp == ' ') ++count;
        if (isCjk(cp)) ++cjk;
    }
    return count + cjk / 2;
}

bool looksLikeSite(const std::string& part, const std::string& siteName) {
    const std::string p = normalized(part), s = normalized(siteName);
    if (!s.empty() &&
        (p == s || s.find(p) != std::string::npos || (s.size() >= 4 && p.find(s) != std::string::npos)))
        return true;
    return p.find(".com") != std::string::npos || p.find(".org") != std::string::npos ||
           p.find(".net") != std::string::npos || p.find(".cn") != std::string::npos ||
           p.find(".jp") != std::string::npos || p.find("www.") != std::string::npos;
}

// The parts [from, to) of a split title that remain once the site's name is gone.
std::pair<size_t, size_t> headlineParts(const std::vector<Part>& parts, const std::string& siteName,
                                        bool guess) {
    size_t from = 0, to = parts.size();
    if (parts.size() < 2) return {from, to};
    // A known site name goes wherever it stands at an end.
    while (to - from > 1 && looksLikeSite(parts[to - 1].text, siteName))
        --to;
    while (to - from > 1 && looksLikeSite(parts[from].text, siteName))
        ++from;
    if (guess && to - from == parts.size()) {
        // Nothing named the site: the trailing part is the site's when it is
        // short beside the rest, the leading one likewise.
        const int first = words(parts[from].text), last = words(parts[to - 1].text);
        const int rest = words(join(parts, from, to - 1));
        if (last <= 4 && rest >= 2 && last < rest)
            --to;
        else if (first <= 4 && words(join(parts, from + 1, to)) >= 3 &&
                 first < words(join(parts, from + 1, to)))
            ++from;
        // Several trailing sections ("Headline - Politics - Site").
        while (to - from > 1 && words(parts[to - 1].text) <= 3 && words(join(parts, from, to - 1)) >= 4)
            --to;
    }
    return {from, to};
}

} // namespace

std::string stripSiteName(const std::string& title, const std::string& siteName, bool guess) {
    const std::vector<Part> parts = split(title);
    if (parts.size() < 2) return collapse(title);
    const auto [from, to] = headlineParts(parts, siteName, guess);
    return join(parts, from, to);
}

std::string chooseTitle(const PageMetadata& meta) {
    const std::vector<std::string> decorated = {meta.ogTitle, meta.titleTag, meta.ldHeadline};
    // An <h1> confirmed by the page's own titles is the headline.
    for (const std::string& h1 : meta.h1s) {
        const std::string h = normalized(h1);
        if (h.empty() || looksLikeSite(h1, meta.siteName)) continue;
        for (const std::string& t : decorated) {
            if (t.empty()) continue;
            if (normalized(t) == h) return collapse(h1);
            // Any run of parts but the ones that name the site.
            const std::vector<Part> parts = split(t);
            const auto [from, to] = headlineParts(parts, meta.siteName, true);
            for (size_t a = 0; a < to; ++a)
                for (size_t b = std::max(a, from) + 1; b <= parts.size(); ++b)
                    if (normalized(join(parts, a, b)) == h) return collapse(h1);
        }
    }
    if (!meta.ldHeadline.empty()) return collapse(meta.ldHeadline);
    // og:title is the article's own more often than <title>; strip only a named site.
    if (!meta.ogTitle.empty()) {
        const std::string og = stripSiteName(meta.ogTitle, meta.siteName, false);
        // An og:title that is just the site's name says nothing of the article.
        if (!looksLikeSite(og, meta.siteName) || meta.titleTag.empty()) return og;
    }
    if (!meta.titleTag.empty()) {
        const std::string stripped = stripSiteName(meta.titleTag, meta.siteName, true);
        // An h1 that the stripped title starts (a title cut short) is the fuller headline.
        for (const std::string& h1 : meta.h1s)
            if (normalized(h1).rfind(normalized(stripped), 0) == 0 && !looksLikeSite(h1, meta.siteName))
                return collapse(h1);
        return stripped;
    }
    if (meta.h1s.size() == 1) return collapse(meta.h1s.front());
    return meta.h1s.empty() ? std::string() : collapse(meta.h1s.front());
}

} // namespace brimvale::service::extraction
