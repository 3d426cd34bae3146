// SPDX-License-Identifier: MIT
#pragma once

#include "support/json_text.h"

#include <optional>
#include <string>
#include <string_view>

namespace brimvale::ai {

// Models wrap their JSON in reasoning blocks, fences and prose; these steps
// dig it out and forgive the usual slips (raw line breaks, stray quotes).

struct ExtractedJson {
    std::string text;
    std::string source; // "fence", "thinkstripped" or "raw"
};

// The last balanced top-level {...} of the text, strings and escapes
// respected; nothing when there is none.
std::optional<std::string> findLastJsonObject(std::string_view text);

// Throws WikiLlmError when no object can be found.
ExtractedJson extractJsonFromLlm(std::string_view raw);

// Three tries: as is, with raw control characters in strings escaped, then
// with stray quotes escaped too. Throws JsonSyntaxError from the last try.
json::Json parseJsonLenient(const std::string& text);

// Extraction then lenient parsing, no validation.
json::Json parseLlmJson(std::string_view raw);

} // namespace brimvale::ai
