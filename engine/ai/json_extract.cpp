// SPDX-License-Identifier: MIT
#include "ai/json_extract.h"

#include "ai/llm_errors.h"
#include "content/plain_text.h"

namespace brimvale::ai {

using json::Json;

namespace {

// Copies the text between closed blocks and skips each block with its tags, so
// "a<think>b</think>c" becomes "ac". The first closing tag after an opening one ends the block.
// The trim at the end drops the blank lines a removed block leaves around the answer.
std::string stripThinkBlocks(std::string_view raw) {
    static constexpr std::string_view open = "<think>";
    static constexpr std::string_view close = "</think>";
    std::string out;
    size_t pos = 0;
    while (pos < raw.size()) {
        const size_t start = raw.find(open, pos);
        if (start == std::string_view::npos) break;
        const size_t end = raw.find(close, start + open.size());
        if (end == std::string_view::npos) break; // an unclosed block stays
        out.append(raw.substr(pos, start - pos));
        pos = end + close.size();
    }
    // After an early break, pos still stands before the unclosed tag, so the tag and all that
    // follows are kept. When a block ends the text, pos equals raw.size() and this adds nothing.
    out.append(raw.substr(pos));
    return content::trimSpace(out);
}

// Looks at the first pair of fences only. A fence that is never closed gives nothing, which sends
// extractJsonFromLlm on to the brace search.
std::optional<std::string> firstFence(std::string_view text) {
    static constexpr std::string_view fence = "```";
    const size_t start = text.find(fence);
    if (start == std::string_view::npos) return std::nullopt;
    size_t inner = start + fence.size();
    // substr clamps at the end of the text, so a fence with fewer than four characters after it
    // compares unequal instead of reading too far.
    if (text.substr(inner, 4) == "json") inner += 4;
    const size_t end = text.find(fence, inner);
    if (end == std::string_view::npos) return std::nullopt;
    return content::trimSpace(text.substr(inner, end - inner));
}

// The four whitespace characters JSON allows between tokens. escapeStrayQuotes skips them to see
// what follows a quote.
bool isGap(char c) {
    return c == ' ' || c == '\n' || c == '\t' || c == '\r';
}

// Raw control characters are the commonest slip in long HTML strings.
std::string escapeControlsInStrings(const std::string& text) {
    std::string out;
    out.reserve(text.size() + 16);
    bool inString = false;
    for (size_t i = 0; i < text.size(); ++i) {
        const char c = text[i];
        // An escape pair is copied whole, so the quote in \" does not flip inString. A lone
        // backslash at the very end has no partner and is copied as an ordinary character.
        if (inString && c == '\\' && i + 1 < text.size()) {
            out += c;
            out += text[++i];
            continue;
        }
        if (c == '"') inString = !inString;
        if (inString) {
            // Each continue here belongs to the for loop and skips the append below; without it
            // the raw character would follow its own escape. Outside strings these characters are
            // legal whitespace and stay as they are.
            switch (c) {
            case '\n':
                out += "\\n";
                continue;
            case '\r':
                out += "\\r";
                continue;
            case '\t':
                out += "\\t";
                continue;
            case '\b':
                out += "\\b";
                continue;
            case '\f':
                out += "\\f";
                continue;
            default:
                break;
            }
        }
        out += c;
    }
    return out;
}

// A quote closes a string only when JSON punctuation (or the end) follows.
std::string escapeStrayQuotes(const std::string& text) {
    std::string out;
    out.reserve(text.size() + 16);
    bool inString = false;
    for (size_t i = 0; i < text.size(); ++i) {
        const char c = text[i];
        if (inString && c == '\\' && i + 1 < text.size()) {
            out += c;
            out += text[++i];
            continue;
        }
        if (c != '"') {
            out += c;
            continue;
        }
        // Outside a string a quote can only open one, so it needs no look ahead.
        if (!inString) {
            inString = true;
            out += c;
            continue;
        }
        // In "he said "hi" to me", the quote before hi is followed by h and the one after it by a
        // gap and t, so both are escaped. The last quote meets a comma or a brace and closes the
        // string.
        size_t next = i + 1;
        while (next < text.size() && isGap(text[next]))
            ++next;
        // The colon is in the list because keys are strings too.
        const bool closes = next == text.size() || text[next] == ',' || text[next] == '}' ||
                            text[next] == ']' || text[next] == ':';
        if (closes) {
            inString = false;
            out += c;
        } else {
            out += "\\\"";
        }
    }
    return out;
}

// Through the engine's parser: a model's answer is outside text, and one
// nested too deeply would overflow the stack when copied or written.
std::optional<Json> tryParse(const std::string& text, std::string* error) {
    return json::parse(text, error);
}

} // namespace

// Two scans take turns on one position: the first finds an opening brace, the second its partner.
// Each complete object overwrites last, and since pos never moves back, objects nested inside
// another are not reported separately.
std::optional<std::string> findLastJsonObject(std::string_view text) {
    std::optional<std::string> last;
    bool inString = false;
    size_t pos = 0;
    const size_t n = text.size();
    while (true) {
        size_t start = std::string_view::npos;
        while (pos < n) {
            const char c = text[pos];
            if (c == '\\') {
                // This can carry pos one past n when the text ends in a backslash; both loops test
                // pos < n, so nothing is read there.
                pos += 2;
                continue;
            }
            if (c == '"')
                inString = !inString;
            else if (!inString && c == '{') {
                // pos stays on the brace so that the second scan counts it and depth starts at 1.
                start = pos;
                break;
            }
            ++pos;
        }
        if (start == std::string_view::npos) return last;
        int depth = 0;
        bool closed = false;
        while (pos < n) {
            const char c = text[pos];
            if (c == '\\') {
                pos += 2;
                continue;
            }
            if (c == '"')
                inString = !inString;
            else if (!inString && c == '{')
                ++depth;
            else if (!inString && c == '}' && --depth == 0) {
                // For {"a": {"b": 1}} depth runs 1, 2, 1, 0, so only the outer object is copied.
                last = std::string(text.substr(start, pos - start + 1));
                ++pos;
                closed = true;
                break;
            }
            ++pos;
        }
        // The second scan has reached the end of the text, so no later object can exist; the last
        // complete one, if there was one, is the result.
        if (!closed) return last;
    }
}

// Tries the sources in order and records the one that answered. The content of a fence is returned
// without checking that it holds an object, so a bad one only shows up when it is parsed.
ExtractedJson extractJsonFromLlm(std::string_view raw) {
    const std::string stripped = stripThinkBlocks(raw);
    if (auto fenced = firstFence(stripped)) return {std::move(*fenced), "fence"};
    if (auto object = findLastJsonObject(stripped)) return {std::move(*object), "thinkstripped"};
    // The raw text is searched again because the only object may sit inside a closed block that
    // stripping removed.
    if (auto object = findLastJsonObject(raw)) return {std::move(*object), "raw"};
    const bool cutInThink =
        raw.find("<think>") != std::string_view::npos && raw.find("</think>") == std::string_view::npos;
    throw WikiLlmError(cutInThink ? "No JSON object found in LLM response(响应疑似被 max_tokens 截断:think "
                                    "块未闭合,未产出 JSON)"
                                  : "No JSON object found in LLM response");
}

// Text that is already valid returns from the first try, so the repairs cannot alter it.
Json parseJsonLenient(const std::string& text) {
    if (auto parsed = tryParse(text, nullptr)) return *parsed;
    const std::string repaired = escapeControlsInStrings(text);
    if (auto parsed = tryParse(repaired, nullptr)) return *parsed;
    std::string error;
    // Works on the repaired text, so both repairs add up for an answer that needs the two. Only
    // this try keeps its error message.
    if (auto parsed = tryParse(escapeStrayQuotes(repaired), &error)) return *parsed;
    throw JsonSyntaxError(error);
}

Json parseLlmJson(std::string_view raw) {
    return parseJsonLenient(extractJsonFromLlm(raw).text);
}

} // namespace brimvale::ai
