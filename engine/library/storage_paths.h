// SPDX-License-Identifier: MIT
#pragma once

#include <string_view>

namespace brimvale::library {

// Names inside the library directory; code that builds library paths takes
// them from here.
struct StoragePaths {
    static constexpr const char* manifest = "manifest.json";
    static constexpr const char* pages = "pages";
    static constexpr const char* trash = "trash";
    static constexpr const char* media = "media";
    static constexpr const char* groups = "groups.json";
    static constexpr const char* tombstones = "tombstones.json";
};

// A record file in "pages" or "trash": "<id>.json" with a non-empty id.
inline bool isJsonName(std::string_view name) {
    return name.size() > 5 && name.ends_with(".json");
}

} // namespace brimvale::library
