// SPDX-License-Identifier: MIT
#include "library/record_scan.h"

#include "support/json_text.h"

namespace brimvale::library {

namespace {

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
    bool stopped = false;

    bool null() { return value(false); }
    bool boolean(bool) { return value(true); }
    bool number_integer(number_integer_t) { return value(true); }
    bool number_unsigned(number_unsigned_t) { return value(true); }
    bool number_float(number_float_t, const string_t&) { return value(true); }
    bool binary(binary_t&) { return value(true); }
    bool string(string_t& text) {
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
        if (m_depth == 1 && m_key == "deletedAt") keys.deleted = true;
        ++m_depth;
        return true;
    }
    bool key(string_t& name) {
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

} // namespace

std::optional<RecordKeys> scanRecordKeys(std::string_view text, bool stopEarly) {
    KeyScanner scanner(stopEarly);
    const bool parsed = json::Json::sax_parse(text.begin(), text.end(), &scanner);
    if (!scanner.isObject || (!parsed && !scanner.stopped)) return std::nullopt;
    scanner.keys.complete = parsed;
    return scanner.keys;
}

std::optional<json::Json> parseWithoutDocument(std::string_view text) {
    std::string topKey;
    const json::Json::parser_callback_t dropDocument = [&topKey](int depth, json::Json::parse_event_t event,
                                                                 json::Json& parsed) {
        if (event != json::Json::parse_event_t::key) return true;
        if (depth == 1) topKey = parsed.get<std::string>();
        return !(depth == 2 && topKey == "content" && parsed.get_ref<const std::string&>() == "delta");
    };
    json::Json record = json::Json::parse(text.begin(), text.end(), dropDocument, false);
    if (record.is_discarded() || !record.is_object()) return std::nullopt;
    return record;
}

} // namespace brimvale::library
