// SPDX-License-Identifier: MIT
#pragma once

#include "service/extraction/content.h"
#include "support/json_text.h"

#include <string>
#include <vector>

namespace brimvale::service {

// The article of a page as a reader sees it: its headline, its text without
// the site's navigation, sidebars, comments and hidden nodes, and what the
// page states about itself.
struct ExtractedPage {
    std::string title;
    std::string description;
    std::vector<std::string> headings;
    std::vector<std::string> paragraphs;
    std::vector<extraction::ContentBlock> blocks; // headings and paragraphs in reading order
    std::vector<std::string> keywords;            // from the page's keywords meta
    std::string byline;
    std::string siteName;
    std::string publishedTime;
    std::string language;
};

// Re-encodes a page to UTF-8 as a browser reads it: byte order mark, the
// Content-Type charset, the page's own <meta>, else valid UTF-8 or a guess.
std::string pageToUtf8(const std::string& bytes, const std::string& contentType);

ExtractedPage extractHtml(const std::string& html);
ExtractedPage extractPlainText(const std::string& text);

// The deterministic answer: {title, summary, keyPoints, tags}. The title is
// the page's title, the summary its description or its leading paragraphs,
// the key points its headings (then leading sentences), the tags its keywords
// meta or else its most frequent words.
json::Json summarizePage(const ExtractedPage& page);

// The page as plain text for a model: title, then headings and paragraphs in
// reading order, cut at maxChars (on a character boundary).
std::string pageText(const ExtractedPage& page, size_t maxChars);

// What the page states about itself, each field only when it states it:
// description, byline, siteName, publishedTime, language.
json::Json pageDetails(const ExtractedPage& page);

} // namespace brimvale::service
