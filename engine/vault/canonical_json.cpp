// SPDX-License-Identifier: MIT
#include "vault/canonical_json.h"

#include "support/utf8_text.h"

#include <algorithm>
#include <cstdint>
#include <vector>

namespace brimvale::vault {
namespace {


// The first UTF-16 code unit of a code point; enough to order two different
// code points unless both lie above U+FFFF, where code-point order holds.
std::uint32_t firstCodeUnit(std::uint32_t cp) {
    // For U+1F600: 0x1F600 - 0x10000 = 0xF600, shifted right by 10 gives 0x3D, so the result is
    // 0xD83D.
    return cp < 0x10000 ? cp : 0xD800 + ((cp - 0x10000) >> 10);
}

// Declared ahead because append and appendObject call each other for nested values.
void append(std::string& out, const json::Json& value);

void appendObject(std::string& out, const json::Json& object) {
    // Holds pointers into the object, so sorting moves no keys or values; they stay valid because
    // the object is const here.
    std::vector<std::pair<const std::string*, const json::Json*>> fields;
    fields.reserve(object.size());
    // Absent fields are dropped before writing starts, so the comma logic below never sees them.
    for (auto it = object.begin(); it != object.end(); ++it)
        if (!it.value().is_discarded()) fields.emplace_back(&it.key(), &it.value());
    std::sort(fields.begin(), fields.end(),
              [](const auto& a, const auto& b) { return compareCodeUnits(*a.first, *b.first) < 0; });
    out += '{';
    bool first = true;
    for (const auto& [key, value] : fields) {
        if (!first) out += ',';
        first = false;
        // The key goes through the JSON writer to be quoted and escaped as string values are.
        out += json::toCompactText(json::Json(*key));
        out += ':';
        append(out, *value);
    }
    out += '}';
}

void append(std::string& out, const json::Json& value) {
    switch (value.type()) {
    // Reached for a top-level value or an array element; appendObject has already filtered out
    // discarded fields.
    case json::Json::value_t::discarded:
        out += "undefined";
        break;
    case json::Json::value_t::object:
        appendObject(out, value);
        break;
    case json::Json::value_t::array: {
        out += '[';
        bool first = true;
        for (const auto& element : value) {
            if (!first) out += ',';
            first = false;
            append(out, element);
        }
        out += ']';
        break;
    }
    default:
        out += json::toCompactText(value);
    }
}

} // namespace

int compareCodeUnits(std::string_view a, std::string_view b) {
    size_t i = 0;
    size_t j = 0;
    while (i < a.size() && j < b.size()) {
        // Equal ASCII bytes are the common case: skip them without decoding.
        if (a[i] == b[j] && static_cast<std::uint8_t>(a[i]) < 0x80) {
            ++i, ++j;
            continue;
        }
        // nextCodePoint advances i and j separately, since equal code points can differ in byte
        // length: a stray 0xFF takes one byte and an encoded U+FFFD three, yet they compare equal.
        const std::uint32_t x = text::nextCodePoint(a, i);
        const std::uint32_t y = text::nextCodePoint(b, j);
        if (x == y) continue;
        const std::uint32_t ux = firstCodeUnit(x);
        const std::uint32_t uy = firstCodeUnit(y);
        // U+1F600 against U+FF01 compares 0xD83D with 0xFF01 and gives -1, although the code
        // points order the other way.
        if (ux != uy) return ux < uy ? -1 : 1;
        return x < y ? -1 : 1; // both above U+FFFF with the same high surrogate
    }
    // One text is a prefix of the other here, and the longer one sorts later.
    if (i < a.size()) return 1;
    if (j < b.size()) return -1;
    return 0;
}

std::string canonicalJson(const json::Json& value) {
    std::string out;
    append(out, value);
    return out;
}

std::string canonicalJson(const json::Json* value) {
    return value ? canonicalJson(*value) : "undefined";
}

} // namespace brimvale::vault
