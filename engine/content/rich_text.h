// SPDX-License-Identifier: MIT
#pragma once

#include "support/json_text.h"

#include <string>
#include <string_view>

namespace brimvale::content {

// A rich-text document is {"ops": [...]}: insert operations (text, or an
// {"image": …} / {"video": …} embed) with optional attribute maps; a line
// break's attributes are the block format of the line it ends. Conversions
// never change their input.

// HTML for display and for the model; "" for an empty or missing document.
std::string documentToHtml(const json::Json& document);

// The document for an HTML fragment; {"ops": []} for blank input.
json::Json htmlToDocument(std::string_view html);

// Tags become spaces, white space runs one space, trimmed; character
// references stay as written.
std::string htmlToPlainText(std::string_view html);

// String inserts concatenated (embeds add nothing), white space collapsed,
// trimmed; "" for an empty or missing document.
std::string documentToPlainText(const json::Json& document);

// Escaping used in the HTML output.
std::string escapeText(std::string_view text);
std::string escapeAttribute(std::string_view text);

} // namespace brimvale::content
