// SPDX-License-Identifier: MIT
#include "library/record_scan.h"

#include "support/json_text.h"

#include <vector>

namespace brimvale::library {

namespace {

// Reads records through the JSON library's parse events, to avoid building values the caller does
// not need. KeyScanner tracks the nesting depth and the latest top-level key to pick out id, slug
// and deletedAt; scanRecordKeys runs it and judges the outcome. DocumentlessBuilder does build a
// tree but leaves out content.delta; parseWithoutDocument runs it after a nesting check. A handler
// that returns false ends the parse, so ignored values still return true. Handlers are not reset,
// so each call makes a new one.
class KeyScanner {
  public:
    using Json = json::Json;
    using number_integer_t = Json::number_integer_t;
    using number_unsigned_t = Json::number_unsigned_t;
    using number_float_t = Json::number_float_t;
    using string_t = Json::string_t;
    using binary_t = Json::binary_t;

    explicit KeyScanner(bool stopEarly) : m_stopEarly(stopEarly) {}

    RecordKeys keys;
    bool isObject = false;
    // Tells a deliberate stop from a syntax error, since sax_parse returns false for both.
    bool stopped = false;

    // A null deletedAt counts as not deleted, whereas false or 0 counts as deleted.
    bool null() { return value(false); }
    bool boolean(bool) { return value(true); }
    bool number_integer(number_integer_t) { return value(true); }
    bool number_unsigned(number_unsigned_t) { return value(true); }
    bool number_float(number_float_t, const string_t&) { return value(true); }
    bool binary(binary_t&) { return value(true); }
    bool string(string_t& text) {
        // Depth 1 is directly inside the outermost container. In {"id":"a","content":{"id":"b"}}
        // the second id arrives at depth 2 and is ignored.
        if (m_depth == 1) {
            if (m_key == "id") keys.id = text;
            if (m_key == "slug") keys.slug = text;
            if (m_stopEarly && keys.id && keys.slug) {
                stopped = true;
                return false;
            }
        }
        return value(true);
    }
    bool start_object(std::size_t) {
        if (m_depth == 0) isObject = true;
        // Tested before the depth grows, because the key belongs to the enclosing object. An
        // object as deletedAt is non-null and so marks the record deleted.
        if (m_depth == 1 && m_key == "deletedAt") keys.deleted = true;
        ++m_depth;
        return true;
    }
    bool key(string_t& name) {
        // Deeper keys are not stored, so m_key keeps naming the top-level field being read.
        if (m_depth == 1) m_key = name;
        return true;
    }
    bool end_object() {
        --m_depth;
        return true;
    }
    bool start_array(std::size_t) {
        if (m_depth == 1 && m_key == "deletedAt") keys.deleted = true;
        ++m_depth;
        return true;
    }
    bool end_array() {
        --m_depth;
        return true;
    }
    bool parse_error(std::size_t, const std::string&, const nlohmann::detail::exception&) { return false; }

  private:
    bool value(bool present) {
        if (m_depth == 1 && m_key == "deletedAt" && present) keys.deleted = true;
        return true;
    }

    bool m_stopEarly;
    int m_depth = 0;
    std::string m_key;
};

// Builds the record as a full parse would, except that the value of
// content.delta is lexed and dropped without ever being built.
class DocumentlessBuilder {
  public:
    using Json = json::Json;
    using number_integer_t = Json::number_integer_t;
    using number_unsigned_t = Json::number_unsigned_t;
    using number_float_t = Json::number_float_t;
    using string_t = Json::string_t;
    using binary_t = Json::binary_t;

    // Stays null until the first value arrives.
    Json root;

    bool null() { return put(nullptr); }
    bool boolean(bool v) { return put(v); }
    bool number_integer(number_integer_t v) { return put(v); }
    bool number_unsigned(number_unsigned_t v) { return put(v); }
    bool number_float(number_float_t v, const string_t&) { return put(v); }
    // JSON text yields no binary values; the parser's handler interface still requires this
    // function.
    bool binary(binary_t&) { return put(nullptr); }
    bool string(string_t& v) { return put(std::move(v)); }
    bool start_object(std::size_t) { return open(Json::object()); }
    bool start_array(std::size_t) { return open(Json::array()); }
    bool end_object() { return close(); }
    bool end_array() { return close(); }
    bool key(string_t& name) {
        // Keys inside the dropped document must not overwrite the names used for building.
        if (m_skipDepth > 0) return true;
        if (m_stack.size() == 1) m_topKey = name;
        // Set anew at each key, so it applies to the next value only. The comparison must come
        // before name is moved from below.
        m_skipNext = m_stack.size() == 2 && m_topKey == "content" && name == "delta";
        m_key = std::move(name);
        return true;
    }
    bool parse_error(std::size_t, const std::string&, const nlohmann::detail::exception&) { return false; }

  private:
    // Adds a value to the open container; returns where it now lives.
    Json* add(Json value) {
        if (m_stack.empty()) {
            root = std::move(value);
            return &root;
        }
        Json& top = *m_stack.back();
        if (top.is_array()) {
            top.push_back(std::move(value));
            return &top.back();
        }
        // A repeated key overwrites the earlier value, so the last one wins.
        Json& slot = top[m_key];
        slot = std::move(value);
        return &slot;
    }
    template <typename V> bool put(V&& value) {
        if (m_skipDepth > 0) return true;
        // Covers a delta that is a plain value: {"delta":null,"text":"a"} inside content becomes
        // {"text":"a"}.
        if (m_skipNext) {
            m_skipNext = false;
            return true;
        }
        add(Json(std::forward<V>(value)));
        return true;
    }
    bool open(Json container) {
        // For {"ops":[{"insert":"x"}]} as delta the count rises to 3 and returns to 0 at the last
        // brace; nothing inside reaches m_stack.
        if (m_skipDepth > 0 || m_skipNext) {
            m_skipNext = false;
            ++m_skipDepth;
            return true;
        }
        // Pushes the address of the stored container, not of the parameter, so children land in
        // the tree.
        m_stack.push_back(add(std::move(container)));
        return true;
    }
    // Mirrors open: a skipped container was never pushed, so it must not pop the stack.
    bool close() {
        if (m_skipDepth > 0)
            --m_skipDepth;
        else
            m_stack.pop_back();
        return true;
    }

    std::vector<Json*> m_stack; // a child is complete before its parent grows, so pointers stay valid
    std::string m_key;
    std::string m_topKey;
    bool m_skipNext = false;
    int m_skipDepth = 0;
};

} // namespace

std::optional<RecordKeys> scanRecordKeys(std::string_view text, bool stopEarly) {
    KeyScanner scanner(stopEarly);
    const bool parsed = json::Json::sax_parse(text.begin(), text.end(), &scanner);
    // Text cut off after {"id":"a" gives nothing, as neither parsed nor stopped is set. An early
    // stop is accepted although sax_parse returned false.
    if (!scanner.isObject || (!parsed && !scanner.stopped)) return std::nullopt;
    scanner.keys.complete = parsed;
    return scanner.keys;
}

// Other fields of content, such as text, are kept. The nesting check receives the whole text, the
// document included.
std::optional<json::Json> parseWithoutDocument(std::string_view text) {
    // Refused as json::parse refuses it: the built value is copied and
    // written recursively.
    if (json::nestsDeeperThan(text, json::kMaxDepth)) return std::nullopt;
    DocumentlessBuilder builder;
    if (!json::Json::sax_parse(text.begin(), text.end(), &builder) || !builder.root.is_object())
        return std::nullopt;
    // A member is not moved implicitly on return, so without std::move the whole tree would be
    // copied.
    return std::move(builder.root);
}

} // namespace brimvale::library
