// SPDX-License-Identifier: MIT
#pragma once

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

} // namespace brimvale::library
