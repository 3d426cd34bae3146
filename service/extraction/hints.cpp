// SPDX-License-Identifier: MIT
#include "service/extraction/hints.h"

#include <array>
#include <string>

namespace brimvale::service::extraction {
namespace {

// Judges page elements by their names, matching the joined class and id string against fixed word
// lists. Longer words are searched anywhere in the string, while short ones must stand alone
// between separators. hintsFor combines both kinds of match into a weight and a separate unlikely
// flag, which come from different lists and can disagree. isChromeRole is independent of this and
// compares a whole role value. Nothing here changes case, so callers must pass lowercase text.
bool containsAny(std::string_view text, std::initializer_list<std::string_view> words) {
    for (auto w : words)
        if (text.find(w) != std::string_view::npos) return true;
    return false;
}

// Short names that are only meaningful as a whole word ("ad" in "header" is not an ad).
bool hasToken(std::string_view text, std::initializer_list<std::string_view> tokens) {
    size_t i = 0;
    while (i < text.size()) {
        while (i < text.size() && (text[i] == ' ' || text[i] == '-' || text[i] == '_'))
            ++i;
        size_t end = i;
        while (end < text.size() && text[end] != ' ' && text[end] != '-' && text[end] != '_')
            ++end;
        const std::string_view token = text.substr(i, end - i);
        for (auto t : tokens)
            if (token == t) return true;
        i = end;
    }
    return false;
}

} // namespace

Hints hintsFor(std::string_view c) {
    Hints h;
    if (c.empty() || c == " ") return h;
    // Each group counts once however many of its words occur, so the weight can only be -25, 0 or
    // 25. "sidebar widget" gives -25, and "post-footer" gives 0 because "post" and "footer" cancel
    // out.
    const bool negative =
        containsAny(c, {"comment",    "combx",       "contact",    "footer",     "gdpr",       "masthead",
                        "outbrain",   "taboola",     "promo",      "related",    "scroll",     "share",
                        "sharing",    "shoutbox",    "sidebar",    "skyscraper", "sponsor",    "shopping",
                        "widget",     "cookie",      "consent",    "newsletter", "subscribe",  "recommend",
                        "trending",   "popular",     "breadcrumb", "infobox",    "navbox",     "reflist",
                        "references", "editsection", "catlinks",   "byline",     "dateline",   "author",
                        "toolbar",    "social",      "banner",     "advert",     "disclaimer", "copyright",
                        "pagination", "pager",       "signup",     "login",      "paywall",    "modal",
                        "popup",      "tagcloud",    "ranking",    "hotnews"}) ||
        hasToken(c, {"ad",    "ads",  "adv",    "hidden",  "hid",      "meta",    "media",    "tags",
                     "tag",   "nav",  "menu",   "toc",     "comments", "foot",    "side",     "aside",
                     "rel",   "more", "hot",    "rank",    "bottom",   "print",   "noprint",  "tool",
                     "tools", "btn",  "button", "caption", "credit",   "credits", "reference"});
    const bool positive =
        containsAny(c, {"article", "content", "entry", "hentry", "h-entry", "post", "story", "blog", "body",
                        "text", "main", "detail", "prose", "rich", "mw-parser-output", "markdown"}) ||
        hasToken(c, {"page", "news", "zw", "zhengwen", "honbun", "kiji", "bunsyo"});
    if (negative) h.weight -= 25;
    if (positive) h.weight += 25;
    // This list is not the negative one. "header" is chrome here but leaves the weight at 0, while
    // "widget" costs 25 without being chrome.
    const bool chrome =
        containsAny(c, {"-ad-",         "ai2html",    "banner",   "breadcrumb", "combx",     "comment",
                        "community",    "cover-wrap", "disqus",   "extra",      "footer",    "gdpr",
                        "header",       "legends",    "menu",     "related",    "remark",    "replies",
                        "rss",          "shoutbox",   "sidebar",  "skyscraper", "social",    "sponsor",
                        "supplemental", "ad-break",   "agegate",  "pagination", "pager",     "popup",
                        "yom-remote",   "cookie",     "consent",  "newsletter", "subscribe", "share",
                        "sharing",      "recommend",  "trending", "navbar",     "outbrain",  "taboola",
                        "paywall",      "signup",     "toolbar",  "most-read",  "mostread",  "navbox",
                        "catlinks",     "hotnews",    "ranking"}) ||
        hasToken(c, {"ad", "ads", "advert", "advertisement", "nav", "aside", "toc"});
    // One of these substrings is enough to clear the flag: "sidebar-column" keeps its weight of
    // -25 but is not marked unlikely.
    const bool maybe = containsAny(c, {"and", "article", "body", "column", "content", "main", "shadow"});
    h.unlikely = chrome && !maybe;
    return h;
}

bool isChromeRole(std::string_view role) {
    // The size must equal the number of entries. A larger one would leave empty views at the end,
    // and an empty role would then count as chrome.
    static const std::array<std::string_view, 11> roles = {
        "navigation", "banner", "contentinfo", "complementary", "menu",   "menubar",
        "search",     "dialog", "alertdialog", "tablist",       "toolbar"};
    for (auto r : roles)
        if (role == r) return true;
    return false;
}

} // namespace brimvale::service::extraction
