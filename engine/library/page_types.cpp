// SPDX-License-Identifier: MIT
#include "library/page_types.h"

namespace brimvale::library {

using json::Json;

// Holds the fixed tables of page types and relation types and answers lookups in them by linear
// search. typeLabel searches the labels, isPageType relies on it and normalizeTypes on isPageType,
// so a new row reaches all three; the array size must then change here and in the header.
const std::array<std::pair<const char*, const char*>, 13> TYPE_LABELS = {{
    {"concept", "概念"},
    {"entity", "实体"},
    {"comparison", "对比"},
    {"overview", "综述"},
    {"tutorial", "教程"},
    {"case-study", "案例"},
    {"analysis", "分析"},
    {"regulation", "法规"},
    {"news", "新闻"},
    {"methodology", "方法"},
    {"opinion", "观点"},
    {"note", "笔记"},
    {"quote", "语录"},
}};

// Each pair is listed in both directions, so inverting twice gives the first type back; "related"
// is its own inverse.
const std::array<std::pair<const char*, const char*>, 11> INVERSE_RELATION_TYPES = {{
    {"related", "related"},
    {"builds_on", "extends"},
    {"contrasts", "contrasted_by"},
    {"depends_on", "required_by"},
    {"implements", "implemented_as"},
    {"extends", "builds_on"},
    {"contrasted_by", "contrasts"},
    {"required_by", "depends_on"},
    {"implemented_as", "implements"},
    {"merged_from", nullptr},
    {"merged_into", nullptr},
}};

bool isPageType(std::string_view key) {
    return typeLabel(key).has_value();
}

std::optional<std::string> typeLabel(std::string_view key) {
    for (const auto& [type, label] : TYPE_LABELS)
        if (key == type) return std::string(label);
    return std::nullopt;
}

std::optional<std::string> inverseRelationType(std::string_view type) {
    // The null test comes before the string is built, because a std::string must not be made from
    // a null pointer.
    for (const auto& [from, to] : INVERSE_RELATION_TYPES)
        if (type == from) return to ? std::optional<std::string>(to) : std::nullopt;
    return std::nullopt;
}

// Example: ["note", "x", "note"] gives ["note", "note"]. The fallback is returned as given,
// without a check of its keys.
Json normalizeTypes(const Json& types, const Json& fallback) {
    if (!types.is_array() || types.empty()) return fallback;
    Json valid = Json::array();
    for (const auto& type : types)
        if (type.is_string() && isPageType(type.get_ref<const std::string&>())) valid.push_back(type);
    return valid.empty() ? fallback : valid;
}

// Unlike normalizeTypes, this does not look at the entries, so unknown keys pass through.
Json effectiveTypes(const Json& page) {
    if (page.is_object()) {
        const auto it = page.find("pageTypes");
        if (it != page.end() && it->is_array() && !it->empty()) return *it;
    }
    return Json::array({"note"});
}

} // namespace brimvale::library
