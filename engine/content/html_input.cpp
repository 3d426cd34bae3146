// SPDX-License-Identifier: MIT
#include "content/html_input.h"

#include "support/utf8_text.h"

#include <algorithm>
#include <initializer_list>
#include <unordered_map>
#include <vector>

namespace brimvale::content {
namespace {

bool isAsciiAlpha(char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z');
}

bool isHtmlSpace(char c) {
    return c == ' ' || c == '\t' || c == '\n' || c == '\f' || c == '\r';
}

char lowerAscii(char c) {
    return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c;
}

bool oneOf(const std::string& name, std::initializer_list<std::string_view> names) {
    return std::find(names.begin(), names.end(), name) != names.end();
}

bool isVoid(const std::string& name) {
    return oneOf(name, {"area", "base", "basefont", "bgsound", "br", "col", "embed", "frame", "hr", "img",
                        "input", "keygen", "link", "meta", "param", "source", "track", "wbr"});
}

// A start tag of these closes the open one of its kind, so they only nest
// with some other element between them; leaving them out of the count keeps
// unclosed paragraphs and list items from counting as depth.
bool closesItsKind(const std::string& name) {
    return oneOf(name,
                 {"p",  "li", "dt",    "dd",    "option", "optgroup", "rb",      "rt",   "rtc",  "rp",  "tr",
                  "td", "th", "tbody", "thead", "tfoot",  "colgroup", "caption", "html", "head", "body"});
}

bool isRawText(const std::string& name) {
    return oneOf(name, {"script", "style", "xmp", "iframe", "noembed", "noframes", "textarea", "title"});
}

// Formatting elements left open when an enclosing element closes are opened
// again by the parser in every later block, so they still count until their
// own end tag, and only so many may be open: each costs a copy per block.
constexpr size_t kMaxOpenFormatting = 16;
bool isFormatting(const std::string& name) {
    return oneOf(name, {"a", "b", "big", "code", "em", "font", "i", "nobr", "s", "small", "strike", "strong",
                        "tt", "u"});
}

// The index just past the ">" that ends a tag whose name ends at `from`, or
// npos when the input ends first. Quoted attribute values may hold ">".
size_t tagEnd(std::string_view html, size_t from) {
    size_t i = from;
    while (i < html.size()) {
        const char c = html[i];
        if (c == '>') return i + 1;
        ++i;
        if (c != '=') continue;
        while (i < html.size() && isHtmlSpace(html[i]))
            ++i;
        if (i < html.size() && (html[i] == '"' || html[i] == '\'')) {
            const size_t close = html.find(html[i], i + 1);
            if (close == std::string_view::npos) return std::string_view::npos;
            i = close + 1;
        }
    }
    return std::string_view::npos;
}

// Where the end tag of a raw-text element starts, or npos.
size_t rawTextEnd(std::string_view html, size_t from, const std::string& name) {
    for (size_t i = html.find("</", from); i != std::string_view::npos; i = html.find("</", i + 2)) {
        const size_t after = i + 2 + name.size();
        if (after > html.size()) return std::string_view::npos;
        bool same = true;
        for (size_t k = 0; k < name.size() && same; ++k)
            same = lowerAscii(html[i + 2 + k]) == name[k];
        if (same &&
            (after == html.size() || isHtmlSpace(html[after]) || html[after] == '/' || html[after] == '>'))
            return i;
    }
    return std::string_view::npos;
}

class NestingLimiter {
  public:
    explicit NestingLimiter(size_t maxDepth) : m_maxDepth(maxDepth) {}

    // Whether to keep a start tag.
    bool open(const std::string& name) {
        if (isVoid(name) || closesItsKind(name)) return true;
        const bool formatting = isFormatting(name);
        if (m_open.size() >= m_maxDepth || (formatting && m_formatting >= kMaxOpenFormatting)) {
            ++m_dropped[name];
            return false;
        }
        m_open.push_back(name);
        ++m_count[name];
        if (formatting) ++m_formatting;
        return true;
    }

    // Whether to keep an end tag.
    bool close(const std::string& name) {
        if (auto dropped = m_dropped.find(name); dropped != m_dropped.end() && dropped->second > 0) {
            --dropped->second;
            return false;
        }
        if (auto count = m_count.find(name); count == m_count.end() || count->second == 0) return true;
        std::vector<std::string> stillOpen;
        while (!m_open.empty()) {
            std::string top = std::move(m_open.back());
            m_open.pop_back();
            --m_count[top];
            if (isFormatting(top)) --m_formatting;
            if (top == name) break;
            if (isFormatting(top)) stillOpen.push_back(std::move(top));
        }
        for (auto it = stillOpen.rbegin(); it != stillOpen.rend(); ++it) {
            ++m_count[*it];
            ++m_formatting;
            m_open.push_back(std::move(*it));
        }
        return true;
    }

  private:
    size_t m_maxDepth;
    size_t m_formatting = 0;
    std::vector<std::string> m_open;
    std::unordered_map<std::string, size_t> m_count;
    std::unordered_map<std::string, size_t> m_dropped;
};

constexpr char32_t kMarker = 0x10FFFD;
constexpr char32_t kPayloadBase = 0xF0000;

// What the parser would replace: C0 controls other than white space and
// NUL, DEL and the C1 controls, and the non-characters.
bool replacedByParser(char32_t cp) {
    return (cp >= 0x1 && cp <= 0x8) || cp == 0xB || (cp >= 0xE && cp <= 0x1F) || (cp >= 0x7F && cp <= 0x9F) ||
           (cp >= 0xFDD0 && cp <= 0xFDEF) || (cp & 0xFFFE) == 0xFFFE;
}

} // namespace

std::string limitHtmlNesting(std::string_view html, size_t maxDepth) {
    NestingLimiter limiter(maxDepth);
    std::string out;
    out.reserve(html.size());
    size_t pos = 0;
    const auto copyTo = [&](size_t end) {
        end = std::min(end, html.size());
        out.append(html.substr(pos, end - pos));
        pos = end;
    };
    while (pos < html.size()) {
        const size_t lt = html.find('<', pos);
        if (lt == std::string_view::npos) {
            copyTo(html.size());
            break;
        }
        copyTo(lt);
        const std::string_view rest = html.substr(pos);
        if (rest.substr(0, 4) == "<!--") {
            size_t end = rest.size();
            if (rest.substr(4, 1) == ">")
                end = 5;
            else if (rest.substr(4, 2) == "->")
                end = 6;
            else if (const size_t close = rest.find("-->", 4); close != std::string_view::npos)
                end = close + 3;
            copyTo(pos + end);
            continue;
        }
        const bool isEnd = rest.size() > 1 && rest[1] == '/';
        const size_t nameStart = isEnd ? 2 : 1;
        if (rest.size() <= nameStart || !isAsciiAlpha(rest[nameStart])) {
            // "<!…>", "<?…>", "</>": comments or nothing to the parser.
            if (rest.size() > 1 && (rest[1] == '!' || rest[1] == '?' || rest[1] == '/')) {
                const size_t close = rest.find('>', 1);
                copyTo(close == std::string_view::npos ? html.size() : pos + close + 1);
            } else {
                copyTo(pos + 1);
            }
            continue;
        }
        size_t nameEnd = nameStart;
        std::string name;
        while (nameEnd < rest.size() && !isHtmlSpace(rest[nameEnd]) && rest[nameEnd] != '/' &&
               rest[nameEnd] != '>')
            name += lowerAscii(rest[nameEnd++]);
        const size_t end = tagEnd(rest, nameEnd);
        if (end == std::string_view::npos) { // the parser drops an unfinished tag
            copyTo(html.size());
            break;
        }
        if (isEnd) {
            if (limiter.close(name))
                copyTo(pos + end);
            else
                pos += end;
            continue;
        }
        if (name == "plaintext") { // everything after it is text
            copyTo(html.size());
            break;
        }
        if (isRawText(name)) {
            copyTo(pos + end);
            copyTo(rawTextEnd(html, pos, name));
            continue;
        }
        if (limiter.open(name))
            copyTo(pos + end);
        else
            pos += end;
    }
    return out;
}

std::string protectCharacters(std::string_view html) {
    std::string out;
    out.reserve(html.size());
    for (size_t pos = 0; pos < html.size();) {
        const size_t start = pos;
        const char32_t cp = text::nextCodePoint(html, pos);
        if (cp != kMarker && !replacedByParser(cp)) {
            out.append(html.substr(start, pos - start));
            continue;
        }
        text::appendUtf8(out, kMarker);
        text::appendUtf8(out, kPayloadBase + (cp >> 8));
        text::appendUtf8(out, kPayloadBase + (cp & 0xFF));
    }
    return out;
}

std::string restoreCharacters(std::string_view text) {
    if (text.find("\xF4\x8F\xBF\xBD") == std::string_view::npos) return std::string(text); // no marker
    std::string out;
    out.reserve(text.size());
    for (size_t pos = 0; pos < text.size();) {
        const size_t start = pos;
        const char32_t cp = text::nextCodePoint(text, pos);
        if (cp == kMarker) {
            size_t next = pos;
            const char32_t high = text::nextCodePoint(text, next);
            const char32_t low = text::nextCodePoint(text, next);
            if (high >= kPayloadBase && high <= kPayloadBase + 0x10FF && low >= kPayloadBase &&
                low <= kPayloadBase + 0xFF) {
                text::appendUtf8(out, ((high - kPayloadBase) << 8) | (low - kPayloadBase));
                pos = next;
                continue;
            }
        }
        out.append(text.substr(start, pos - start));
    }
    return out;
}

} // namespace brimvale::content
