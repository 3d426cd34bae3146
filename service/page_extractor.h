// SPDX-License-Identifier: MIT
#pragma once

#include "support/json_text.h"

#include <string>
#include <vector>

namespace brimvale::service {

// The readable parts of a page: site chrome (navigation, headers, footers,
// scripts, forms) is left out; <article> or <main> wins when the page has one.
struct ExtractedPage {
    std::string title;
    std::string description;
    std::vector<std::string> headings;
    std::vector<std::string> paragraphs;
    std::vector<std::string> keywords; // from the page's keywords meta
};

// Re-encodes a page to UTF-8 according to the Content-Type charset or the
// page's own <meta charset>; unknown or failing charsets leave it as it is.
std::string pageToUtf8(const std::string& bytes, const std::string& contentType);

ExtractedPage extractHtml(const std::string& html);
ExtractedPage extractPlainText(const std::string& text);

// The deterministic answer: {title, summary, keyPoints, tags}. The title is
// the page's title, the summary its description or its leading paragraphs,
// the key points its headings (then leading sentences), the tags its keywords
// meta or else its most frequent words.
json::Json summarizePage(const ExtractedPage& page);

// The page as plain text for a model: title, headings and paragraphs, cut
// at maxChars (on a character boundary).
std::string pageText(const ExtractedPage& page, size_t maxChars);

} // namespace brimvale::service
