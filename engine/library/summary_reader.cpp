// SPDX-License-Identifier: MIT
#include "library/summary_reader.h"

#include "content/plain_text.h"
#include "library/page_record.h"

#include <simdjson.h>

#include <algorithm>
#include <string>
#include <utility>
#include <vector>

namespace brimvale::library {

using json::Json;

namespace {

// Reads page records from JSON text in two ways: a quick one over simdjson, and a general one that
// builds the kept fields from parse events. SummaryReader's methods try simdjson first and fall
// back when it refuses the text or a value cannot be reproduced exactly, so both ways have to give
// the same answer. listed() goes further and writes the list item straight from the parsed
// elements, turning to read() and pageSummary for other shapes. Elements point into the one
// parser's document and die with its next parse, so results are copied out before a method
// returns.
static_assert(SummaryReader::kPadding >= simdjson::SIMDJSON_PADDING);

// Deeper text and larger records go to the general parse: it applies the
// depth limit itself, and the parser here keeps its buffers at the size of
// the largest record it read.
constexpr size_t kFastDepth = 256;
constexpr size_t kFastCapacity = size_t{4} << 20;

// What a list item shows of content.text is a short prefix: a long text is
// kept to its first kilobyte (cut where a character starts), which holds more
// than 200 UTF-16 units. A text with an HTML comment in it may carry the
// legacy merge markers, and stays whole for whoever checks them.
constexpr size_t kKeptTextBytes = 1024;

std::string_view keptContentText(std::string_view text) {
    if (text.size() <= kKeptTextBytes || text.find("<!--") != std::string_view::npos) return text;
    size_t cut = kKeptTextBytes;
    // Bytes of the form 10xxxxxx continue a character. In a text of three-byte characters, byte
    // 1024 is the second of its character, so the cut moves back to 1023.
    while (cut > 0 && (static_cast<unsigned char>(text[cut]) & 0xC0) == 0x80)
        --cut;
    return text.substr(0, cut);
}

// Gives the general parse the same cut that readFast makes while copying; both take the length
// from keptContentText, so their fields agree.
void trimContentText(Json& fields) {
    const auto content = fields.find("content");
    if (content == fields.end() || !content->is_object()) return;
    const auto text = content->find("text");
    if (text == content->end() || !text->is_string()) return;
    auto& value = text->get_ref<std::string&>();
    value.resize(keptContentText(value).size());
}

// "content" is not in the list because the callers treat it apart, keeping only its text. A name
// added here also needs a slot in ListedFields if list items are to show it.
bool keptTopLevel(std::string_view key) {
    static constexpr std::string_view kKept[] = {"id",        "slug",    "title",     "pageTypes",
                                                 "tags",      "groupId", "sourceUrl", "createdAt",
                                                 "updatedAt", "version", "deletedAt", "mergedInto"};
    for (std::string_view kept : kKept)
        if (key == kept) return true;
    return false;
}

// ---- the general parse ----------------------------------------------------

// Builds only the kept values; a skipped container is walked by depth alone.
class SummaryBuilder {
  public:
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
    // JSON text has no binary values; the parser's event interface asks for the handler all the
    // same.
    bool binary(binary_t&) { return put(nullptr); }
    bool string(string_t& v) { return put(std::move(v)); }
    bool start_object(std::size_t) { return open(Json::object()); }
    bool start_array(std::size_t) { return open(Json::array()); }
    bool end_object() { return close(); }
    bool end_array() { return close(); }
    // The stack size tells where a key stands: 1 is the record itself, 2 inside an object
    // "content" is where only "text" is kept, and anything else lies within a kept value and is
    // kept whole. An array as "content" is therefore kept in full, as readFast does.
    bool key(string_t& name) {
        if (m_skipDepth > 0) return true;
        if (m_stack.size() == 1) {
            m_skipNext = !keptTopLevel(name) && name != "content";
            m_inContent = name == "content";
        } else if (m_stack.size() == 2 && m_inContent && m_stack.back()->is_object()) {
            m_skipNext = name != "text";
        } else {
            m_skipNext = false;
        }
        m_key = std::move(name);
        return true;
    }
    // Returning false ends the parse, and sax_parse then reports failure.
    bool parse_error(std::size_t, const std::string&, const nlohmann::detail::exception&) { return false; }

  private:
    // Stores a value at its place in the tree and returns that place, which open() needs to fill a
    // container later.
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
        // A repeated key finds its earlier slot again, so the last value wins in the first one's
        // position.
        Json& slot = top[m_key];
        slot = std::move(value);
        return &slot;
    }
    template <typename V> bool put(V&& value) {
        if (m_skipDepth > 0) return true;
        // The flag covers exactly one value, so it is cleared as soon as that value has gone by.
        if (m_skipNext) {
            m_skipNext = false;
            return true;
        }
        add(Json(std::forward<V>(value)));
        return true;
    }
    // A skipped container is only counted, together with those nested in it: for a skipped [[1],2]
    // the depth runs 1, 2, 1, 0, and nothing is pushed on the stack.
    bool open(Json container) {
        if (m_skipDepth > 0 || m_skipNext) {
            m_skipNext = false;
            ++m_skipDepth;
            return true;
        }
        m_stack.push_back(add(std::move(container)));
        return true;
    }
    // Undoes what the matching open() did: while the depth is above zero the closing container was
    // counted, otherwise it was pushed.
    bool close() {
        if (m_skipDepth > 0)
            --m_skipDepth;
        else
            m_stack.pop_back();
        return true;
    }

    std::vector<Json*> m_stack; // a child is complete before its parent grows, so pointers stay valid
    // The latest key outside skipped parts; add() uses it when the open container is an object.
    std::string m_key;
    // Set by each top-level key, so it holds for the whole value that follows.
    bool m_inContent = false;
    bool m_skipNext = false;
    int m_skipDepth = 0;
};

// ---- the fast path ----------------------------------------------------------

// The value the general parse gives, or false where simdjson cannot tell:
// it reads "-0" and "0" alike, where the general parse makes the first a
// signed and the second an unsigned integer.
bool convertObject(simdjson::dom::object object, Json& out,
                   std::optional<std::string_view> left = std::nullopt);

bool convert(simdjson::dom::element value, Json& out) {
    using Type = simdjson::dom::element_type;
    switch (value.type()) {
    case Type::NULL_VALUE:
        out = nullptr;
        return true;
    case Type::BOOL:
        out = value.get_bool().value_unsafe();
        return true;
    case Type::INT64: {
        const std::int64_t n = value.get_int64().value_unsafe();
        // Zero may have been written "-0", so the whole text goes to the general parse.
        if (n == 0) return false;
        // The general parse stores integers without a minus sign as unsigned, so 5 becomes
        // unsigned here while -5 stays signed.
        if (n > 0)
            out = static_cast<std::uint64_t>(n);
        else
            out = n;
        return true;
    }
    // Only integers above the signed 64-bit range arrive with this type.
    case Type::UINT64:
        out = value.get_uint64().value_unsafe();
        return true;
    case Type::DOUBLE:
        out = value.get_double().value_unsafe();
        return true;
    case Type::STRING:
        out = std::string(value.get_string().value_unsafe());
        return true;
    case Type::ARRAY: {
        out = Json::array();
        auto& items = out.get_ref<Json::array_t&>();
        const simdjson::dom::array array = value.get_array().value_unsafe();
        items.reserve(array.size());
        for (simdjson::dom::element item : array) {
            items.emplace_back();
            // Each item is built in its final place; on failure the half-filled array is of no
            // use, and the callers turn to the general parse.
            if (!convert(item, items.back())) return false;
        }
        return true;
    }
    case Type::OBJECT:
        return convertObject(value.get_object().value_unsafe(), out);
    }
    return false;
}

// An object's members, less the one named `left` when given.
bool convertObject(simdjson::dom::object object, Json& out, std::optional<std::string_view> left) {
    out = Json::object();
    out.get_ref<Json::object_t&>().reserve(object.size());
    for (const auto& [key, item] : object) {
        // Skipped before conversion, so a 0 inside the left-out member does not force the general
        // parse. Nested objects are converted without `left`, so a member of that name deeper down
        // stays.
        if (left && key == *left) continue;
        Json converted;
        if (!convert(item, converted)) return false;
        out[std::string(key)] = std::move(converted); // a repeated key: first place, last value
    }
    return true;
}

// Nothing when the general parse must decide; otherwise its answer.
std::optional<std::optional<Json>> readFast(simdjson::dom::parser& parser, std::string_view text,
                                            bool padded) {
    simdjson::dom::element root;
    // The last argument asks simdjson to copy the text when it lacks padding. For a padded text it
    // is false, and simdjson may then read past the end, so the caller must own those bytes.
    if (parser.parse(text.data(), text.size(), !padded).get(root) != simdjson::SUCCESS) return std::nullopt;
    // The text is valid JSON but no record: the outer optional is set and the inner one empty,
    // which settles the answer without a second parse.
    if (root.type() != simdjson::dom::element_type::OBJECT) return std::optional<Json>();
    Json fields = Json::object();
    // Twelve kept names and "content" make at most 13 members, so the storage does not grow.
    fields.get_ref<Json::object_t&>().reserve(16);
    const simdjson::dom::object object = root.get_object().value_unsafe();
    for (const auto& [key, value] : object) {
        Json kept;
        // Only an object is narrowed down to its text; any other "content" is converted whole in
        // the branch below.
        if (key == "content" && value.type() == simdjson::dom::element_type::OBJECT) {
            kept = Json::object();
            const simdjson::dom::object content = value.get_object().value_unsafe();
            for (const auto& [innerKey, inner] : content) {
                if (innerKey != "text") continue;
                Json text;
                if (inner.type() == simdjson::dom::element_type::STRING)
                    text = std::string(keptContentText(inner.get_string().value_unsafe()));
                else if (!convert(inner, text))
                    return std::nullopt;
                kept["text"] = std::move(text);
            }
        } else if (key == "content" || keptTopLevel(key)) {
            if (!convert(value, kept)) return std::nullopt;
        } else {
            // Values that are not kept are never converted, so a 0 in one of them does no harm,
            // while "version":0 sends the record to the general parse.
            continue;
        }
        fields[std::string(key)] = std::move(kept);
    }
    return std::optional<Json>(std::move(fields));
}

// ---- list items written straight from the text ---------------------------

using Element = simdjson::dom::element;
using Type = simdjson::dom::element_type;

// The top-level values a list item reads; a repeated key keeps its last.
struct ListedFields {
    // Elements are views into the parser's document, so filling these copies no strings; they are
    // valid until that parser parses again.
    std::optional<Element> id, slug, title, pageTypes, tags, content, groupId, sourceUrl, createdAt,
        updatedAt, version, deletedAt, mergedInto;

    // Returns null for a key that list items do not read. The caller assigns through the pointer,
    // so a later repeat replaces the earlier value, a null included.
    std::optional<Element>* slotFor(std::string_view key) {
        static constexpr std::pair<std::string_view, std::optional<Element> ListedFields::*> kSlots[] = {
            {"id", &ListedFields::id},
            {"slug", &ListedFields::slug},
            {"title", &ListedFields::title},
            {"pageTypes", &ListedFields::pageTypes},
            {"tags", &ListedFields::tags},
            {"content", &ListedFields::content},
            {"groupId", &ListedFields::groupId},
            {"sourceUrl", &ListedFields::sourceUrl},
            {"createdAt", &ListedFields::createdAt},
            {"updatedAt", &ListedFields::updatedAt},
            {"version", &ListedFields::version},
            {"deletedAt", &ListedFields::deletedAt},
            {"mergedInto", &ListedFields::mergedInto},
        };
        for (const auto& [name, slot] : kSlots)
            if (key == name) return &(this->*slot);
        return nullptr;
    }
};

bool present(const std::optional<Element>& value) {
    return value && value->type() != Type::NULL_VALUE;
}

std::optional<std::string> stringOf(const std::optional<Element>& value) {
    if (!value || value->type() != Type::STRING) return std::nullopt;
    return std::string(value->get_string().value_unsafe());
}

// A value copied into the item as it is, or `absent` for a missing or null
// one. False for the shapes left to the general way: numbers other than
// 64-bit integers, 0 (whose sign only the general parse keeps), containers.
bool appendCopied(std::string& out, const std::optional<Element>& value, std::string_view absent) {
    // `absent` goes out unquoted and unescaped, so it has to be JSON itself, such as "\"\"",
    // "null" or "1".
    if (!present(value)) {
        out += absent;
        return true;
    }
    switch (value->type()) {
    case Type::STRING:
        json::appendQuoted(out, value->get_string().value_unsafe());
        return true;
    case Type::BOOL:
        out += value->get_bool().value_unsafe() ? "true" : "false";
        return true;
    case Type::INT64:
        if (value->get_int64().value_unsafe() == 0) return false;
        out += std::to_string(value->get_int64().value_unsafe());
        return true;
    case Type::UINT64:
        out += std::to_string(value->get_uint64().value_unsafe());
        return true;
    default:
        return false;
    }
}

// Expects an array. A non-string item gives false with part of the list already in `out`, so the
// caller must drop the whole buffer.
bool appendStrings(std::string& out, Element array) {
    out += '[';
    bool first = true;
    const simdjson::dom::array items = array.get_array().value_unsafe();
    for (Element item : items) {
        if (item.type() != Type::STRING) return false;
        if (!first) out += ',';
        first = false;
        json::appendQuoted(out, item.get_string().value_unsafe());
    }
    out += ']';
    return true;
}

bool isArray(const std::optional<Element>& value) {
    return value && value->type() == Type::ARRAY;
}

// The caller checks the type first, because value_unsafe does not look at it.
bool isEmptyArray(Element array) {
    const simdjson::dom::array items = array.get_array().value_unsafe();
    return items.begin() == items.end();
}

// content.text when content is an object and its (last) text a string.
std::string_view contentTextOf(const std::optional<Element>& content) {
    if (!content || content->type() != Type::OBJECT) return {};
    std::optional<Element> text;
    const simdjson::dom::object object = content->get_object().value_unsafe();
    for (const auto& [key, value] : object)
        if (key == "text") text = value;
    if (!text || text->type() != Type::STRING) return {};
    return text->get_string().value_unsafe();
}

// pageSummary(record, inTrash) as toCompactText writes it; nothing for the
// shapes left to the general way.
std::optional<ListedRecord> listedDirectly(const ListedFields& f, bool inTrash) {
    const std::string_view text = contentTextOf(f.content);
    if (!inTrash && textHasLegacyMergeMarkers(text))
        return std::nullopt; // its preview comes from the document
    ListedRecord r;
    std::string& out = r.summaryText;
    // A UTF-16 unit takes at most three bytes in UTF-8, so four per unit leave room for the
    // preview with some escapes; 256 is a first estimate for the rest.
    out.reserve(256 + std::min<size_t>(text.size(), 4 * kPreviewUnits));
    // The names, order and defaults written from here on have to match pageSummary, since
    // listedFromFields fills the same summaryText from it.
    out += "{\"id\":";
    if (!appendCopied(out, f.id, "\"\"")) return std::nullopt;
    out += ",\"slug\":";
    if (!appendCopied(out, f.slug, "\"\"")) return std::nullopt;
    out += ",\"title\":";
    if (!appendCopied(out, f.title, "\"\"")) return std::nullopt;
    out += ",\"pageTypes\":";
    // In the trash a present value is shown as it is, so [] stays [] and "x" stays "x". For a live
    // record only a non-empty array counts, and both of these become ["note"].
    if (inTrash && present(f.pageTypes)) {
        if (isArray(f.pageTypes) ? !appendStrings(out, *f.pageTypes) : !appendCopied(out, f.pageTypes, ""))
            return std::nullopt;
    } else if (!inTrash && isArray(f.pageTypes) && !isEmptyArray(*f.pageTypes)) {
        if (!appendStrings(out, *f.pageTypes)) return std::nullopt;
    } else {
        out += "[\"note\"]";
    }
    out += ",\"tags\":";
    if (!isArray(f.tags))
        out += "[]";
    else if (!appendStrings(out, *f.tags))
        return std::nullopt;
    out += ",\"preview\":";
    // This prefix comes from the full text, the general way's from its first kilobyte. They agree
    // while kPreviewUnits is at most 341, the units in 1023 bytes of three-byte characters.
    json::appendQuoted(out, content::utf16Prefix(text, kPreviewUnits));
    out += ",\"groupId\":";
    if (!appendCopied(out, f.groupId, "null")) return std::nullopt;
    out += ",\"sourceUrl\":";
    if (!appendCopied(out, f.sourceUrl, "null")) return std::nullopt;
    out += ",\"createdAt\":";
    if (!appendCopied(out, f.createdAt, "null")) return std::nullopt;
    out += ",\"updatedAt\":";
    // In the trash the time of deletion stands in for the update time, in the item and in the sort
    // key alike.
    const auto& updatedAt = inTrash && present(f.deletedAt) ? f.deletedAt : f.updatedAt;
    if (!appendCopied(out, updatedAt, "null")) return std::nullopt;
    out += ",\"version\":";
    if (!appendCopied(out, f.version, "1")) return std::nullopt;
    out += '}';
    // A value that is no string still shows in the item but sorts as "": an updatedAt of 5 gives 5
    // there and an empty key here.
    r.sortKey = stringOf(updatedAt).value_or("");
    r.keys.slug = stringOf(f.slug);
    r.keys.recordId = stringOf(f.id);
    r.keys.deleted = present(f.deletedAt);
    r.keys.deletedAt = stringOf(f.deletedAt);
    r.keys.mergedAway = isArray(f.mergedInto) && !isEmptyArray(*f.mergedInto);
    return r;
}

// The list item and keys from the fields read() keeps; `text` is read whole
// only for a live record with legacy merge text, whose preview comes from
// the document.
std::optional<ListedRecord> listedFromFields(const Json& fields, std::string_view text, bool inTrash) {
    const Json* source = &fields;
    // Declared outside the branch because `source` may point to it until the summary is made.
    Json full;
    // The kept fields hold no more of "content" than its text, so the document needed for this
    // preview has to come from a full parse.
    if (!inTrash && hasLegacyMergeText(fields)) {
        auto parsed = json::parse(text);
        if (!parsed || !parsed->is_object()) return std::nullopt;
        full = std::move(*parsed);
        source = &full;
    }
    ListedRecord r;
    const Json summary = pageSummary(*source, inTrash);
    r.summaryText = json::toCompactText(summary);
    // Taken from the finished summary, so it follows whichever time pageSummary chose to show.
    if (const auto it = summary.find("updatedAt"); it != summary.end() && it->is_string())
        r.sortKey = it->get<std::string>();
    // The keys come from the kept fields in either case; the full parse is needed for the preview
    // only.
    const auto stringAt = [&fields](const char* key) -> std::optional<std::string> {
        const auto it = fields.find(key);
        return it != fields.end() && it->is_string() ? std::optional(it->get<std::string>()) : std::nullopt;
    };
    r.keys.slug = stringAt("slug");
    r.keys.recordId = stringAt("id");
    r.keys.deletedAt = stringAt("deletedAt");
    const auto deletedAt = fields.find("deletedAt");
    r.keys.deleted = deletedAt != fields.end() && !deletedAt->is_null();
    const auto mergedInto = fields.find("mergedInto");
    r.keys.mergedAway = mergedInto != fields.end() && mergedInto->is_array() && !mergedInto->empty();
    return r;
}

} // namespace

// Defined here so that the header can do with a forward declaration of simdjson's parser.
struct SummaryReader::Parser {
    // The argument is an upper limit: a longer text makes parse() fail and goes to the general
    // parse.
    simdjson::dom::parser dom{kFastCapacity};
    bool ready = false;
};

SummaryReader::SummaryReader() = default;
// The destructor must stand after Parser is complete, because unique_ptr deletes it here.
SummaryReader::~SummaryReader() = default;

simdjson::dom::parser* SummaryReader::parser() {
    if (!m_parser) m_parser = std::make_unique<Parser>();
    Parser& p = *m_parser;
    // Sets the depth limit before the first parse; the buffers start small and grow with the
    // records. A failed allocation gives null, the callers use the general parse, and the next
    // call tries again.
    if (!p.ready)
        p.ready = p.dom.allocate(simdjson::dom::MINIMAL_DOCUMENT_CAPACITY, kFastDepth) == simdjson::SUCCESS;
    return p.ready ? &p.dom : nullptr;
}

std::optional<Json> SummaryReader::read(std::string_view text, bool padded) {
    if (auto* dom = parser())
        if (auto fast = readFast(*dom, text, padded)) return std::move(*fast);
    return readSummaryFieldsGenerally(text);
}

std::optional<ListedRecord> SummaryReader::listed(std::string_view text, bool inTrash, bool padded) {
    if (auto* dom = parser()) {
        Element root;
        if (dom->parse(text.data(), text.size(), !padded).get(root) == simdjson::SUCCESS &&
            root.type() == Type::OBJECT) {
            ListedFields fields;
            const simdjson::dom::object object =
                root.get_object().value_unsafe(); // the loop must not see a temporary
            for (const auto& [key, value] : object)
                if (auto* slot = fields.slotFor(key)) *slot = value;
            if (auto listed = listedDirectly(fields, inTrash)) return listed;
        }
    }
    // read() parses with the same parser again, which ends the life of the elements above; their
    // scope is already closed.
    const auto fields = read(text, padded);
    if (!fields) return std::nullopt;
    return listedFromFields(*fields, text, inTrash);
}

std::optional<Json> SummaryReader::parseWhole(std::string_view text) {
    if (auto* dom = parser()) {
        simdjson::dom::element root;
        Json value;
        // No padding is promised for this text, so simdjson may copy it. If convert gives up
        // midway, `value` is dropped and json::parse starts afresh.
        if (dom->parse(text.data(), text.size(), true).get(root) == simdjson::SUCCESS && convert(root, value))
            return value;
    }
    return json::parse(text);
}

std::optional<Json> SummaryReader::parseWholeExcept(std::string_view text, std::string_view left) {
    if (auto* dom = parser()) {
        Element root;
        Json value;
        if (dom->parse(text.data(), text.size(), true).get(root) == simdjson::SUCCESS &&
            (root.type() == Type::OBJECT ? convertObject(root.get_object().value_unsafe(), value, left)
                                         : convert(root, value)))
            return value;
    }
    auto value = json::parse(text);
    // The general parse has built the member already, so it is removed afterwards to give the same
    // result.
    if (value && value->is_object()) value->erase(std::string(left));
    return value;
}

std::optional<Json> readSummaryFields(std::string_view text) {
    // Each call sets up a parser of its own; for many records, one SummaryReader reuses its
    // buffers.
    return SummaryReader().read(text);
}

std::optional<Json> readSummaryFieldsGenerally(std::string_view text) {
    // The event parser has no depth limit of its own, so the nesting is checked before it runs.
    if (json::nestsDeeperThan(text, json::kMaxDepth)) return std::nullopt;
    SummaryBuilder builder;
    if (!Json::sax_parse(text.begin(), text.end(), &builder) || !builder.root.is_object())
        return std::nullopt;
    trimContentText(builder.root);
    // A member of a local is not moved on return by itself; without std::move the tree would be
    // copied.
    return std::move(builder.root);
}

} // namespace brimvale::library
