// SPDX-License-Identifier: MIT
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace brimvale::library {

// The few top-level fields a slug scan needs, read without building the
// record (the document and text are lexed but never stored).
struct RecordKeys {
    std::optional<std::string> id;
    std::optional<std::string> slug;
    bool deleted = false; // a non-null deletedAt
};

// Nothing unless the whole text is one valid JSON object, so scans skip
// exactly the files a full parse would skip.
std::optional<RecordKeys> scanRecordKeys(std::string_view text);

} // namespace brimvale::library
