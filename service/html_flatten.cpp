// SPDX-License-Identifier: MIT
#include "service/html_flatten.h"

#include <cctype>
#include <map>
#include <set>
#include <string_view>
#include <vector>

namespace brimvale::service {
namespace {

// Copies a page in one pass from left to right, leaving out start tags that would nest below the
// limit and later the end tags that belong to them. The helpers sort tag names into groups and
// find where a tag or a raw text element ends; the pass itself keeps a stack of open elements and
// a count of dropped start tags by name. Names are lowercased before they reach the helpers, so
// the name sets hold lowercase only.
bool isVoid(const std::string& name) {
    static const std::set<std::string> names = {"area",  "base",  "br",     "col",   "embed",   "hr",
                                                "img",   "input", "link",   "meta",  "param",   "source",
                                                "track", "wbr",   "keygen", "frame", "basefont"};
    return names.count(name) > 0;
}

// The parser closes these by itself when a sibling starts.
bool closesItself(const std::string& name) {
    static const std::set<std::string> names = {"p",  "li", "dt",    "dd",    "option", "optgroup", "tr",
                                                "td", "th", "tbody", "thead", "tfoot",  "colgroup", "rb",
                                                "rt", "rp", "rtc",   "html",  "head",   "body"};
    return names.count(name) > 0;
}

// Their content is text up to the matching end tag.
bool isRawText(const std::string& name) {
    static const std::set<std::string> names = {"script", "style",   "textarea", "title",    "xmp",
                                                "iframe", "noembed", "noframes", "noscript", "plaintext"};
    return names.count(name) > 0;
}

// An end tag does not reach past one of these: with div and td open, "</div>" meets td first and
// closes nothing.
bool isScopeBoundary(const std::string& name) {
    static const std::set<std::string> names = {"applet", "caption", "html",   "table",   "td",
                                                "th",     "marquee", "object", "template"};
    return names.count(name) > 0;
}

// The cast matters because bytes of UTF-8 text can be negative as plain char, which isalnum must
// not be given.
bool nameChar(char c) {
    return std::isalnum(static_cast<unsigned char>(c)) || c == '-' || c == ':' || c == '_';
}

// The end of a tag starting at `at` (one past its '>'), skipping quoted values.
size_t tagEnd(const std::string& html, size_t at) {
    char quote = 0;
    for (size_t i = at + 1; i < html.size(); ++i) {
        const char c = html[i];
        // Inside quotes a '>' is data, so <a title="x>y"> ends at the second one. A quote that is
        // never closed takes the rest of the page.
        if (quote) {
            if (c == quote) quote = 0;
        } else if (c == '"' || c == '\'') {
            quote = c;
        } else if (c == '>') {
            return i + 1;
        }
    }
    return html.size();
}

// Only the page is lowercased, so the needle has to be lowercase already.
size_t findNoCase(const std::string& html, const std::string& needle, size_t from) {
    for (size_t i = from; i + needle.size() <= html.size(); ++i) {
        size_t k = 0;
        while (k < needle.size() &&
               std::tolower(static_cast<unsigned char>(html[i + k])) == static_cast<unsigned char>(needle[k]))
            ++k;
        if (k == needle.size()) return i;
    }
    return std::string::npos;
}

} // namespace

std::string flattenDeepHtml(const std::string& html, size_t maxDepth) {
    std::string out;
    out.reserve(html.size());
    std::vector<std::string> open;         // kept elements still open, as the parser would see them
    std::map<std::string, size_t> dropped; // start tags left out, by name, still waiting for their end
    size_t foreign = 0;                    // open svg / math, where "/>" closes an element
    size_t i = 0;
    while (i < html.size()) {
        const size_t lt = html.find('<', i);
        if (lt == std::string::npos) {
            out.append(html, i, std::string::npos);
            break;
        }
        out.append(html, i, lt - i);
        i = lt;
        // Handled before the tag logic, because a '>' or a quote inside a comment must not end it.
        // An unclosed comment runs to the end of the page.
        if (html.compare(i, 4, "<!--") == 0) {
            const size_t close = html.find("-->", i + 4);
            const size_t end = close == std::string::npos ? html.size() : close + 3;
            out.append(html, i, end - i);
            i = end;
            continue;
        }
        const bool isEnd = i + 1 < html.size() && html[i + 1] == '/';
        const size_t nameStart = i + (isEnd ? 2 : 1);
        if (nameStart >= html.size() || !std::isalpha(static_cast<unsigned char>(html[nameStart]))) {
            // "<!doctype", "<?", a stray "<": copied through its '>' or as text.
            if (nameStart < html.size() && (html[i + 1] == '!' || html[i + 1] == '?')) {
                const size_t end = tagEnd(html, i);
                out.append(html, i, end - i);
                i = end;
            } else {
                // Only the '<' is consumed, as in "a < b"; the next round copies what follows as
                // text.
                out += '<';
                ++i;
            }
            continue;
        }
        size_t nameEnd = nameStart;
        while (nameEnd < html.size() && nameChar(html[nameEnd]))
            ++nameEnd;
        std::string name = html.substr(nameStart, nameEnd - nameStart);
        for (char& c : name)
            c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
        const size_t end = tagEnd(html, i);
        const std::string_view tag(html.data() + i, end - i);
        i = end;

        if (isEnd) {
            // Dropped starts claim end tags before the stack is searched. With a limit of 2,
            // "<div><b><div>x</div></b></div>" drops the inner div, its "</div>" ends here, and
            // the outer div still finds its own end.
            if (auto it = dropped.find(name); it != dropped.end() && it->second > 0) {
                --it->second;
                continue;
            }
            // Closes the nearest open element of that name unless a scope
            // boundary lies between, where the parser ignores the end tag.
            for (size_t k = open.size(); k-- > 0;) {
                if (open[k] == name) {
                    // Everything above the match closes with it, so an svg or math left open
                    // inside must leave the count too.
                    for (size_t j = k; j < open.size(); ++j)
                        if (open[j] == "svg" || open[j] == "math") --foreign;
                    open.resize(k);
                    break;
                }
                if (isScopeBoundary(open[k])) break;
            }
            // Copied even when nothing on the stack matched, which leaves stray ends, and those of
            // uncounted tags such as p, to the parser.
            out.append(tag);
            continue;
        }
        if (isRawText(name)) {
            // The whole element is copied at once, so markup inside a script or title never
            // touches the stack. Without an end tag the rest of the page is its content.
            const size_t close = findNoCase(html, "</" + name, end);
            const size_t stop = close == std::string::npos ? html.size() : tagEnd(html, close);
            // The position has already moved past the start tag; subtracting the tag's size goes
            // back to its '<'.
            out.append(html, end - tag.size(), stop - (end - tag.size()));
            i = stop;
            continue;
        }
        const bool selfClosing = tag.size() >= 2 && tag[tag.size() - 2] == '/';
        // A "/>" on an ordinary element such as "<div/>" does not close it in HTML, so that div
        // goes on the stack like any other.
        if (isVoid(name) || closesItself(name) ||
            (selfClosing && (foreign > 0 || name == "svg" || name == "math"))) {
            out.append(tag);
        } else if (open.size() >= maxDepth) {
            ++dropped[name];
        } else {
            // Tested before the push, which moves the name away. A dropped svg is not counted, as
            // it never reaches the stack.
            if (name == "svg" || name == "math") ++foreign;
            open.push_back(std::move(name));
            out.append(tag);
        }
    }
    return out;
}

} // namespace brimvale::service
