// SPDX-License-Identifier: MIT
#include "library/summary_reader.h"

#include <string>
#include <vector>

namespace brimvale::library {

namespace {

bool keptTopLevel(const std::string& key) {
    static const char* const kKept[] = {"id",        "slug",    "title",     "pageTypes",
                                        "tags",      "groupId", "sourceUrl", "createdAt",
                                        "updatedAt", "version", "deletedAt", "mergedInto"};
    for (const char* kept : kKept)
        if (key == kept) return true;
    return key == "content";
}

// Builds only the kept values; a skipped container is walked by depth alone.
class SummaryBuilder {
  public:
    using Json = json::Json;
    using number_integer_t = Json::number_integer_t;
    using number_unsigned_t = Json::number_unsigned_t;
    using number_float_t = Json::number_float_t;
    using string_t = Json::string_t;
    using binary_t = Json::binary_t;

    Json root;

    bool null() { return put(nullptr); }
    bool boolean(bool v) { return put(v); }
    bool number_integer(number_integer_t v) { return put(v); }
    bool number_unsigned(number_unsigned_t v) { return put(v); }
    bool number_float(number_float_t v, const string_t&) { return put(v); }
    bool binary(binary_t&) { return put(nullptr); }
    bool string(string_t& v) { return put(std::move(v)); }
    bool start_object(std::size_t) { return open(Json::object()); }
    bool start_array(std::size_t) { return open(Json::array()); }
    bool end_object() { return close(); }
    bool end_array() { return close(); }
    bool key(string_t& name) {
        if (m_skipDepth > 0) return true;
        if (m_stack.size() == 1) {
            m_skipNext = !keptTopLevel(name);
            m_inContent = name == "content";
        } else if (m_stack.size() == 2 && m_inContent && m_stack.back()->is_object()) {
            m_skipNext = name != "text";
        } else {
            m_skipNext = false;
        }
        m_key = std::move(name);
        return true;
    }
    bool parse_error(std::size_t, const std::string&, const nlohmann::detail::exception&) { return false; }

  private:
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
        Json& slot = top[m_key];
        slot = std::move(value);
        return &slot;
    }
    template <typename V> bool put(V&& value) {
        if (m_skipDepth > 0) return true;
        if (m_skipNext) {
            m_skipNext = false;
            return true;
        }
        add(Json(std::forward<V>(value)));
        return true;
    }
    bool open(Json container) {
        if (m_skipDepth > 0 || m_skipNext) {
            m_skipNext = false;
            ++m_skipDepth;
            return true;
        }
        m_stack.push_back(add(std::move(container)));
        return true;
    }
    bool close() {
        if (m_skipDepth > 0)
            --m_skipDepth;
        else
            m_stack.pop_back();
        return true;
    }

    std::vector<Json*> m_stack; // a child is complete before its parent grows, so pointers stay valid
    std::string m_key;
    bool m_inContent = false;
    bool m_skipNext = false;
    int m_skipDepth = 0;
};

} // namespace

std::optional<json::Json> readSummaryFields(std::string_view text) {
    if (json::nestsDeeperThan(text, json::kMaxDepth)) return std::nullopt;
    SummaryBuilder builder;
    if (!json::Json::sax_parse(text.begin(), text.end(), &builder) || !builder.root.is_object())
        return std::nullopt;
    return std::move(builder.root);
}

} // namespace brimvale::library
