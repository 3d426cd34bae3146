// SPDX-License-Identifier: MIT
#include "support/json_text.h"

#include "support/bulk_memory.h"
#include "support/utf8_text.h"

#include <charconv>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <optional>
#include <unordered_map>
#include <vector>

namespace brimvale::json {
namespace {

// Writes JSON values as text and reads text back into values. Both writers run through
// appendValue, which recurses over the tree and treats an indent of 0 as compact; already written
// text travels inside a tagged binary value and is copied or laid out by appendLaidOut without
// being parsed. Reading goes the other way: parse first bounds the nesting with a plain scan, then
// lets the library's SAX parser drive DomBuilder, which puts each value straight into its final
// place. The depth check has to come first, since later work on a value recurses once per level.
void appendCodeUnitEscape(std::string& out, unsigned value) {
    char buf[8];
    std::snprintf(buf, sizeof buf, "\\u%04x", value);
    out += buf;
}

// Printable ASCII without the two characters JSON must escape. 0x7F counts too, as JSON does not
// require it to be escaped.
bool copiedAsItIs(unsigned char c) {
    return c >= 0x20 && c < 0x80 && c != '"' && c != '\\';
}

// Walks the text in three ways: runs of plain ASCII are appended whole, other ASCII is escaped,
// and non-ASCII is checked one sequence at a time.
void appendString(std::string& out, std::string_view s) {
    out += '"';
    for (size_t i = 0; i < s.size();) {
        const auto c = static_cast<unsigned char>(s[i]);
        if (copiedAsItIs(c)) { // most text: taken a run at a time
            size_t end = i + 1;
            while (end < s.size() && copiedAsItIs(static_cast<unsigned char>(s[end])))
                ++end;
            out.append(s.data() + i, end - i);
            i = end;
            continue;
        }
        if (c < 0x80) {
            switch (c) {
            case '"':
                out += "\\\"";
                break;
            case '\\':
                out += "\\\\";
                break;
            case '\b':
                out += "\\b";
                break;
            case '\f':
                out += "\\f";
                break;
            case '\n':
                out += "\\n";
                break;
            case '\r':
                out += "\\r";
                break;
            case '\t':
                out += "\\t";
                break;
            default:
                if (c < 0x20)
                    appendCodeUnitEscape(out, c);
                else
                    out += static_cast<char>(c);
            }
            ++i;
            continue;
        }
        // Valid sequences are copied as they are; a malformed byte (the
        // decoder's one-byte step past a non-ASCII lead) becomes U+FFFD.
        const size_t start = i;
        text::nextCodePoint(s, i);
        // Only a malformed byte advances by one here, since a valid non-ASCII sequence takes at
        // least two: C3 A9 moves i by 2 and is copied, a lone FF moves it by 1 and is replaced.
        if (i - start == 1) {
            out += "\xEF\xBF\xBD";
        } else {
            out.append(s.substr(start, i - start));
        }
    }
    out += '"';
}

// Does nothing for an indent of 0, which is how the compact and the indented writer share one code
// path. With indent 2 and depth 3 it adds a newline and six spaces.
void appendIndent(std::string& out, int indent, int depth) {
    if (indent <= 0) return;
    out += '\n';
    out.append(static_cast<size_t>(indent * depth), ' ');
}

// Marks the binary values that hold JSON text; no other binary value is
// ever made from a record or an argument.
constexpr std::uint64_t kRawFragmentSubtype = 0x42;

// Compact text laid out as appendValue lays out the value it stands for:
// the text has no white space outside strings, so every bracket, comma and
// colon outside a string is structure.
void appendLaidOut(std::string& out, std::string_view text, int indent, int depth) {
    if (out.capacity() < out.size() + text.size()) {
        out.reserve(out.size() + text.size()); // a long list grows its answer once, not by doubling
        adviseBulkFill(out.data() + out.size(), out.capacity() - out.size());
    }
    if (indent <= 0) {
        out.append(text);
        return;
    }
    for (size_t i = 0; i < text.size(); ++i) {
        const char c = text[i];
        switch (c) {
        case '"': {
            const size_t start = i++;
            // A backslash takes the next character with it, so an escaped quote does not end the
            // string. In text that ends inside a string, i can run past the end; substr then
            // clamps the length and the rest is copied.
            while (i < text.size() && text[i] != '"')
                i += text[i] == '\\' ? 2 : 1;
            out.append(text.substr(start, i + 1 - start));
            break;
        }
        case '[':
        case '{':
            out += c;
            // An empty pair stays together as [] or {} and leaves depth alone, because its closing
            // bracket is consumed here and never reaches the case that lowers it.
            if (i + 1 < text.size() && (text[i + 1] == ']' || text[i + 1] == '}')) {
                out += text[++i];
            } else {
                appendIndent(out, indent, ++depth);
            }
            break;
        case ']':
        case '}':
            if (depth > 0) --depth; // text that closes more than it opened stays written, if oddly
            appendIndent(out, indent, depth);
            out += c;
            break;
        case ',':
            out += ',';
            appendIndent(out, indent, depth);
            break;
        case ':':
            out += ": ";
            break;
        default:
            out += c;
        }
    }
}

// Writes one value at the given depth. The caller has already placed the cursor, so a value
// indents only its own children and its closing bracket, never its first character.
void appendValue(std::string& out, const Json& v, int indent, int depth) {
    switch (v.type()) {
    case Json::value_t::null:
    case Json::value_t::discarded:
        out += "null";
        break;
    case Json::value_t::boolean:
        out += v.get<bool>() ? "true" : "false";
        break;
    // Integers keep their own branches because a double holds them exactly only up to 2^53;
    // 18446744073709551615 would change on the way through numberText.
    case Json::value_t::number_integer:
        out += std::to_string(v.get<std::int64_t>());
        break;
    case Json::value_t::number_unsigned:
        out += std::to_string(v.get<std::uint64_t>());
        break;
    case Json::value_t::number_float:
        out += numberText(v.get<double>());
        break;
    case Json::value_t::string:
        appendString(out, v.get_ref<const std::string&>());
        break;
    case Json::value_t::binary: {
        const auto& bytes = v.get_binary();
        // The subtype is what tells a fragment from ordinary binary data, which has no JSON form
        // and is written as null.
        if (bytes.has_subtype() && bytes.subtype() == kRawFragmentSubtype)
            appendLaidOut(out, std::string_view(reinterpret_cast<const char*>(bytes.data()), bytes.size()),
                          indent, depth);
        else
            out += "null";
        break;
    }
    case Json::value_t::array: {
        if (v.empty()) {
            out += "[]";
            break;
        }
        out += '[';
        bool first = true;
        for (const auto& item : v) {
            if (!first) out += ',';
            first = false;
            appendIndent(out, indent, depth + 1);
            appendValue(out, item, indent, depth + 1);
        }
        appendIndent(out, indent, depth);
        out += ']';
        break;
    }
    case Json::value_t::object: {
        if (v.empty()) {
            out += "{}";
            break;
        }
        out += '{';
        bool first = true;
        for (auto it = v.begin(); it != v.end(); ++it) {
            if (!first) out += ',';
            first = false;
            appendIndent(out, indent, depth + 1);
            appendString(out, it.key());
            out += indent > 0 ? ": " : ":";
            appendValue(out, it.value(), indent, depth + 1);
        }
        // The closing bracket lines up with the line that opened the object, one level left of its
        // members.
        appendIndent(out, indent, depth);
        out += '}';
        break;
    }
    }
}

// Builds the value as Json::parse would, but finds a repeated key through a
// hash table once an object grows: the ordered object searches its keys one
// by one, which makes an object of n keys cost n² to read (a sync snapshot
// holds one key per entry).
class DomBuilder {
  public:
    using number_integer_t = Json::number_integer_t;
    using number_unsigned_t = Json::number_unsigned_t;
    using number_float_t = Json::number_float_t;
    using string_t = Json::string_t;
    using binary_t = Json::binary_t;

    // Receives the outermost value; parse moves it out once the whole text has been accepted.
    Json root;

    // The handlers from here on are the SAX events. Returning true lets the parser go on; a scalar
    // goes through put, a container through open and close.
    bool null() { return put(nullptr); }
    bool boolean(bool v) { return put(v); }
    bool number_integer(number_integer_t v) { return put(v); }
    bool number_unsigned(number_unsigned_t v) { return put(v); }
    bool number_float(number_float_t v, const string_t&) { return put(v); }
    bool binary(binary_t& v) { return put(Json::binary(std::move(v))); }
    bool string(string_t& v) { return put(std::move(v)); }
    bool start_object(std::size_t) { return open(Json::object()); }
    bool start_array(std::size_t) { return open(Json::array()); }
    bool end_object() { return close(); }
    bool end_array() { return close(); }
    // Finds or creates the member for this name and leaves m_slot pointing at its value, which the
    // next event fills through place.
    bool key(string_t& name) {
        Open& top = m_open.back();
        // Seen as the underlying vector, the object gives positions to index by, and emplace_back
        // skips the key search the ordered object would make on insertion.
        auto& list = static_cast<Json::object_t::Container&>(top.value->get_ref<Json::object_t&>());
        // A repeated key keeps its first place and takes the last value.
        std::optional<size_t> found;
        if (top.index) {
            if (const auto it = top.index->find(name); it != top.index->end()) found = it->second;
        } else {
            for (size_t i = 0; i < list.size(); ++i)
                if (list[i].first == name) {
                    found = i;
                    break;
                }
        }
        if (!found) {
            found = list.size();
            // Must come before the name is moved into the list on the next line, or the index
            // would store an emptied key.
            if (top.index) top.index->emplace(name, *found);
            list.emplace_back(std::move(name), nullptr);
            // The 32nd distinct key triggers the index, which is then filled with the keys already
            // present, the new one included. Smaller objects never pay for a hash table.
            if (!top.index && list.size() >= kIndexFrom) {
                top.index = std::make_unique<std::unordered_map<std::string, size_t>>();
                for (size_t i = 0; i < list.size(); ++i)
                    top.index->emplace(list[i].first, i);
            }
        }
        // Good until the list next grows, which cannot happen before another key arrives for this
        // object.
        m_slot = &list[*found].second;
        return true;
    }
    // Stops the parser, so sax_parse returns false and parse reports its own message in place of
    // the library's.
    bool parse_error(std::size_t, const std::string&, const nlohmann::detail::exception&) { return false; }

  private:
    static constexpr size_t kIndexFrom = 32;
    // One container still being filled. The value is not owned: it already sits in root's tree.
    struct Open {
        Json* value;
        std::unique_ptr<std::unordered_map<std::string, size_t>> index; // objects past kIndexFrom keys
    };

    // A child is complete before its parent grows, so the pointers held for
    // the open containers stay valid.
    Json* place(Json value) {
        // With nothing open this is the outermost value. Otherwise it is appended to the open
        // array, or written to the member that key chose.
        if (m_open.empty()) {
            root = std::move(value);
            return &root;
        }
        Json& top = *m_open.back().value;
        if (top.is_array()) {
            auto& items = top.get_ref<Json::array_t&>();
            // Growth may move the earlier items, but those are closed and no entry of m_open
            // points into them.
            items.push_back(std::move(value));
            return &items.back();
        }
        *m_slot = std::move(value);
        return m_slot;
    }
    template <typename V> bool put(V&& value) {
        // Parentheses, not braces: braces would pick the initializer-list constructor and could
        // wrap the value in an array.
        place(Json(std::forward<V>(value)));
        return true;
    }
    // The container is placed while still empty and then filled where it lies, so closing it needs
    // no copy or move.
    bool open(Json container) {
        m_open.push_back({place(std::move(container)), nullptr});
        return true;
    }
    bool close() {
        m_open.pop_back();
        return true;
    }

    std::vector<Open> m_open;
    // Set by key and used by the next place in an object. A nested object overwrites it, which
    // does no harm because the outer object gets a new key before its next value.
    Json* m_slot = nullptr;
};

} // namespace

// Splits the number into its k significant digits and n, the position of the decimal point counted
// from the first digit, and picks the layout from those two.
std::string numberText(double value) {
    if (!std::isfinite(value)) return "null";
    if (value == 0) return "0"; // also -0, as JavaScript prints it
    std::string sign;
    if (value < 0) {
        sign = "-";
        value = -value;
    }
    // Shortest round-trip digits, then laid out by ECMAScript's Number::toString.
    char buf[64];
    // For 1.5e-7 this gives "1.5e-07": digits becomes "15", exp10 is -7, k is 2 and n is -6.
    auto res = std::to_chars(buf, buf + sizeof buf, value, std::chars_format::scientific);
    std::string sci(buf, res.ptr);
    const auto ePos = sci.find('e');
    std::string digits;
    for (size_t i = 0; i < ePos; ++i)
        if (sci[i] != '.') digits += sci[i];
    const int exp10 = std::atoi(sci.c_str() + ePos + 1);
    const int k = static_cast<int>(digits.size());
    const int n = exp10 + 1;
    std::string out;
    // A whole number, padded with zeros: 1e20 has k = 1 and n = 21, so 20 zeros follow the 1. 1e21
    // has n = 22 and falls through to the exponent form.
    if (k <= n && n <= 21) {
        out = digits + std::string(static_cast<size_t>(n - k), '0');
    } else if (0 < n && n <= 21) {
        // The point falls among the digits: 123.456 has six digits and n = 3.
        out = digits.substr(0, static_cast<size_t>(n)) + "." + digits.substr(static_cast<size_t>(n));
    } else if (-6 < n && n <= 0) {
        // A small fraction: 1e-6 has n = -5, so five zeros go between the point and the 1.
        out = "0." + std::string(static_cast<size_t>(-n), '0') + digits;
    } else {
        // One digit stands before the point, so the exponent is n - 1; with n = -6 and digits "15"
        // the result is "1.5e-7".
        const int e = n - 1;
        out = digits.substr(0, 1);
        if (k > 1) out += "." + digits.substr(1);
        out += e < 0 ? "e-" : "e+";
        out += std::to_string(e < 0 ? -e : e);
    }
    return sign + out;
}

// The bytes are copied, so the view need not outlive the call.
Json rawFragment(std::string_view compactText) {
    return Json::binary(Json::binary_t::container_type(compactText.begin(), compactText.end()),
                        kRawFragmentSubtype);
}

Json rawFragmentArray(const std::vector<std::string_view>& compactItems) {
    // Two brackets and one byte per item for its comma. That is one more than n items need, so the
    // appends below never reallocate.
    size_t size = 2;
    for (const auto& item : compactItems)
        size += item.size() + 1;
    Json::binary_t::container_type bytes;
    bytes.reserve(size);
    adviseBulkFill(bytes.data(), bytes.capacity());
    // Inserted as bytes of the container's own type: from char iterators
    // the insert goes a byte at a time.
    const auto append = [&bytes](std::string_view text) {
        const auto* from = reinterpret_cast<const std::uint8_t*>(text.data());
        bytes.insert(bytes.end(), from, from + text.size());
    };
    append("[");
    for (size_t i = 0; i < compactItems.size(); ++i) {
        if (i > 0) append(",");
        append(compactItems[i]);
    }
    append("]");
    return Json::binary(std::move(bytes), kRawFragmentSubtype);
}

// The writers act on this same tag.
bool isRawFragment(const Json& value) {
    return value.is_binary() && value.get_binary().has_subtype() &&
           value.get_binary().subtype() == kRawFragmentSubtype;
}

std::string toText(const Json& value) {
    std::string out;
    appendValue(out, value, 2, 0);
    return out;
}

std::string toCompactText(const Json& value) {
    std::string out;
    appendValue(out, value, 0, 0);
    return out;
}

void appendQuoted(std::string& out, std::string_view text) {
    appendString(out, text);
}

// Brackets outside strings; text that is not JSON at all is left to the
// parser to refuse.
bool nestsDeeperThan(std::string_view text, size_t limit) {
    // With a limit of 2, "[[" passes and the third opening bracket of "[[[" returns true at once,
    // without reading the rest. Unmatched closing brackets leave the count at 0 rather than
    // wrapping it.
    size_t depth = 0;
    bool inString = false;
    for (size_t i = 0; i < text.size(); ++i) {
        const char c = text[i];
        if (inString) {
            // Skips the escaped character, so \" does not end the string and brackets after it are
            // not counted.
            if (c == '\\')
                ++i;
            else if (c == '"')
                inString = false;
        } else if (c == '"') {
            inString = true;
        } else if (c == '[' || c == '{') {
            if (++depth > limit) return true;
        } else if ((c == ']' || c == '}') && depth > 0) {
            --depth;
        }
    }
    return false;
}

std::optional<Json> parse(std::string_view text, std::string* error) {
    if (nestsDeeperThan(text, kMaxDepth)) {
        if (error) *error = "JSON nested deeper than " + std::to_string(kMaxDepth) + " levels";
        return std::nullopt;
    }
    DomBuilder builder;
    // On failure the partly built root is dropped with the builder.
    if (!Json::sax_parse(text.begin(), text.end(), &builder)) {
        if (error) *error = "not valid JSON";
        return std::nullopt;
    }
    // The move is needed because root is a member, and returning it plainly would copy the whole
    // tree.
    return std::move(builder.root);
}

} // namespace brimvale::json
