// SPDX-License-Identifier: MIT
#pragma once

#include "support/json_text.h"

#include <optional>
#include <string>
#include <string_view>

namespace brimvale::library {

// The few top-level fields a slug scan needs, read without building the
// record (the document and text are lexed but never stored).
struct RecordKeys {
    std::optional<std::string> id;
    std::optional<std::string> slug;
    bool deleted = false;  // a non-null deletedAt (only known after a complete scan)
    bool complete = false; // the whole text was read and is valid JSON
};

// Nothing when the text is not a JSON object (as far as it was read). With
// stopEarly the scan ends once id and slug are known, which in a record
// written by this program is within its first lines; such a result is not
// `complete`, and callers that need "parsable" scan the few records that
// matter again without it.
std::optional<RecordKeys> scanRecordKeys(std::string_view text, bool stopEarly = false);

// The record without its document (content.delta), for lists that never
// show it; nothing unless the text is one valid JSON object.
std::optional<json::Json> parseWithoutDocument(std::string_view text);

} // namespace brimvale::library
