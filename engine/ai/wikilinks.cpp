// SPDX-License-Identifier: MIT
#include "ai/wikilinks.h"

#include "content/plain_text.h"
#include "support/timestamp.h"
#include "support/utf8_text.h"

#include <curl/curl.h>
#include <unicode/locid.h>
#include <unicode/unistr.h>

#include <algorithm>
#include <chrono>
#include <memory>
#include <unordered_set>

namespace brimvale::ai {

using json::Json;

namespace {

// Finds [[anchor]] links in text, matches them to known pages and turns the matches into relation
// suggestions that fill in what the model did not name. Anchors are extracted first, then scored
// in lower case against page titles, slugs and tags, and the resulting matches are merged behind
// the model's own list. A separate path picks a limited set of candidate pages by shared host,
// shared group, closeness in time and recent update. Pages are read as loose JSON through a helper
// that treats a missing or non-string field as empty text.
constexpr size_t kMaxAnchorUnits = 60;

std::string str(const Json& object, const char* key) {
    const auto it = object.find(key);
    return it != object.end() && it->is_string() ? it->get<std::string>() : std::string();
}

// Expects lower-cased input and a non-empty anchor, because an empty one is contained in every
// title and would score 80. The tests run from strongest to weakest, so the first hit is the
// highest score.
int scoreOf(const std::string& anchor, const std::string& title, const std::string& slug,
            const std::vector<std::string>& tags) {
    if (title == anchor) return 100;
    if (slug == anchor) return 95;
    for (const auto& tag : tags)
        if (tag == anchor) return 90;
    if (title.find(anchor) != std::string::npos) return 80;
    // The anchor may contain the title, but only a title of at least 3 units counts. Otherwise a
    // title like "ai" would match inside "training".
    if (utf16Length(title) >= 3 && anchor.find(title) != std::string::npos) return 70;
    for (const auto& tag : tags)
        if (tag.find(anchor) != std::string::npos) return 60;
    return 0;
}

struct UrlDeleter {
    void operator()(CURLU* url) const { curl_url_cleanup(url); }
};

} // namespace

// Uses the root locale, so the result does not depend on the language settings of the machine.
std::string lowerCase(std::string_view text) {
    icu::UnicodeString value =
        icu::UnicodeString::fromUTF8(icu::StringPiece(text.data(), static_cast<int32_t>(text.size())));
    value.toLower(icu::Locale::getRoot());
    std::string out;
    value.toUTF8String(out);
    return out;
}

// Counts a code point above 0xFFFF as two units, its surrogate pair in UTF-16. One emoji from that
// range followed by "a" gives 3.
size_t utf16Length(std::string_view text) {
    size_t units = 0;
    for (size_t pos = 0; pos < text.size();)
        units += text::nextCodePoint(text, pos) > 0xFFFF ? 2 : 1;
    return units;
}

// Returns trimmed anchors in order of first appearance. Duplicates are compared with case intact,
// so "RAG" and "rag" both stay.
std::vector<std::string> extractWikilinks(std::string_view text) {
    std::vector<std::string> anchors;
    std::unordered_set<std::string> seen;
    size_t pos = 0;
    while ((pos = text.find("[[", pos)) != std::string_view::npos) {
        size_t end = pos + 2;
        size_t units = 0;
        // Stops at a bracket, at the end of the text, or once the count passes the limit, so an
        // unclosed "[[" does not scan the whole text.
        while (end < text.size() && text[end] != '[' && text[end] != ']' && units <= kMaxAnchorUnits) {
            units += text::nextCodePoint(text, end) > 0xFFFF ? 2 : 1;
        }
        const bool closed = units >= 1 && units <= kMaxAnchorUnits && text.substr(end, 2) == "]]";
        if (!closed) {
            // Moves one byte and not two, so "[[[a]]" fails at the first bracket and still yields
            // "a" from the second.
            ++pos;
            continue;
        }
        std::string anchor = content::trimSpace(text.substr(pos + 2, end - pos - 2));
        if (!anchor.empty() && seen.insert(anchor).second) anchors.push_back(std::move(anchor));
        pos = end + 2;
    }
    return anchors;
}

// Gives each anchor at most one match, the highest score. Anchors that score 0 everywhere are left
// out.
std::vector<WikilinkMatch> matchWikilinks(const std::vector<std::string>& anchors, const Json& summaries,
                                          const std::string& skipId) {
    std::vector<WikilinkMatch> matches;
    if (anchors.empty() || !summaries.is_array() || summaries.empty()) return matches;
    struct Candidate {
        const Json* summary;
        std::string title, slug;
        std::vector<std::string> tags;
    };
    std::vector<Candidate> candidates;
    for (const Json& summary : summaries) {
        // Keeps a page from linking to itself. With an empty skipId this also skips summaries that
        // have no id.
        if (str(summary, "id") == skipId) continue;
        Candidate c{&summary, lowerCase(str(summary, "title")), lowerCase(str(summary, "slug")), {}};
        if (const auto tags = summary.find("tags"); tags != summary.end() && tags->is_array())
            for (const Json& tag : *tags)
                if (tag.is_string()) c.tags.push_back(lowerCase(tag.get<std::string>()));
        candidates.push_back(std::move(c));
    }
    for (const auto& anchor : anchors) {
        const std::string lower = lowerCase(anchor);
        const Candidate* best = nullptr;
        int bestScore = 0;
        for (const auto& c : candidates) {
            const int score = scoreOf(lower, c.title, c.slug, c.tags);
            // The strict comparison keeps the earlier summary on a tie, so the order of the
            // summaries decides between equal scores.
            if (score > bestScore) {
                bestScore = score;
                best = &c;
            }
        }
        if (best)
            matches.push_back({anchor, str(*best->summary, "id"), str(*best->summary, "slug"),
                               str(*best->summary, "title"), bestScore});
    }
    return matches;
}

std::vector<RelationSuggestion> wikilinkRelations(const std::vector<WikilinkMatch>& matches) {
    std::vector<RelationSuggestion> out;
    for (const auto& m : matches)
        out.push_back({m.targetSlug, "related", kWikilinkConfidence, "wikilink: [[" + m.anchor + "]]"});
    return out;
}

// The model's suggestions come first and unchanged. A link match is added only if the model has
// not already named that page, so a specific type such as "builds_on" is not joined by a plain
// "related".
std::vector<RelationSuggestion> mergeRelationLists(const std::vector<RelationSuggestion>& suggestions,
                                                   const std::vector<WikilinkMatch>& matches,
                                                   const Json& summaries) {
    std::unordered_set<std::string> modelTargets;
    for (const auto& s : suggestions)
        for (const Json& summary : summaries)
            if (str(summary, "slug") == s.slug) {
                // Suggestions carry slugs and matches carry ids, so slugs are translated through
                // the summaries before comparing. A slug not found there blocks nothing.
                modelTargets.insert(str(summary, "id"));
                break;
            }
    std::vector<RelationSuggestion> out = suggestions;
    for (size_t i = 0; i < matches.size(); ++i)
        if (!modelTargets.count(matches[i].targetId)) out.push_back(wikilinkRelations({matches[i]}).front());
    return out;
}

std::string hostWithoutWww(const std::string& url) {
    if (url.empty()) return "";
    std::unique_ptr<CURLU, UrlDeleter> parsed(curl_url());
    if (!parsed || curl_url_set(parsed.get(), CURLUPART_URL, url.c_str(), 0) != CURLUE_OK) return "";
    char* host = nullptr;
    if (curl_url_get(parsed.get(), CURLUPART_HOST, &host, 0) != CURLUE_OK || !host) return "";
    std::string out = lowerCase(host);
    // The host string is allocated by libcurl and must be released with curl_free, after it has
    // been copied.
    curl_free(host);
    if (out.rfind("www.", 0) == 0) out.erase(0, 4);
    return out;
}

// Fills the result in order of priority: same host, same group, created within 14 days either way,
// then latest update. With limit 3 and four pages from the same host, the later rules add nothing.
Json preselectCandidates(const Json& page, const Json& candidates, size_t limit) {
    Json out = Json::array();
    std::unordered_set<size_t> taken;
    auto take = [&](size_t index) {
        // The size test comes first, so an index is marked as taken only when it is really added.
        // Marking it also keeps a page that meets several rules from appearing twice.
        if (out.size() < limit && taken.insert(index).second) out.push_back(candidates[index]);
    };
    const std::string host = hostWithoutWww(str(page, "sourceUrl"));
    // An empty host must be skipped here, or every candidate without a usable URL would count as
    // sharing it. The group test below has the same guard.
    if (!host.empty())
        for (size_t i = 0; i < candidates.size(); ++i)
            if (hostWithoutWww(str(candidates[i], "sourceUrl")) == host) take(i);
    const std::string group = str(page, "groupId");
    if (!group.empty())
        for (size_t i = 0; i < candidates.size(); ++i)
            if (str(candidates[i], "groupId") == group) take(i);
    if (const auto created = timestamp::parse(str(page, "createdAt"))) {
        const auto window = std::chrono::hours(24 * 14);
        for (size_t i = 0; i < candidates.size(); ++i) {
            const auto other = timestamp::parse(str(candidates[i], "createdAt"));
            if (other && *other >= *created - window && *other <= *created + window) take(i);
        }
    }
    if (out.size() < limit) {
        std::vector<size_t> byUpdate;
        for (size_t i = 0; i < candidates.size(); ++i)
            if (!taken.count(i)) byUpdate.push_back(i);
        std::stable_sort(byUpdate.begin(), byUpdate.end(), [&](size_t a, size_t b) {
            // Compares the timestamps as text, which gives newest first as long as they share a
            // format that sorts by time. Missing ones are empty and go last; ties keep their input
            // order through the stable sort.
            return str(candidates[a], "updatedAt") > str(candidates[b], "updatedAt");
        });
        for (size_t i : byUpdate)
            take(i);
    }
    return out;
}

} // namespace brimvale::ai
