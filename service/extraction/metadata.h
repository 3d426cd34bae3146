// SPDX-License-Identifier: MIT
#pragma once

#include <gumbo.h>

#include <string>
#include <vector>

namespace brimvale::service::extraction {

// What the page says about itself in <head>, in structured data (JSON-LD)
// and in a few well-known places of the body.
struct PageMetadata {
    std::string titleTag;
    std::string ogTitle;    // og:title, else twitter:title
    std::string ldHeadline; // JSON-LD headline or name of the article
    std::string ldBody;     // JSON-LD articleBody
    std::vector<std::string> h1s;
    std::string description; // description, og:, twitter: or JSON-LD, in that order
    std::string byline;
    std::string siteName;
    std::string publishedTime;
    std::string language;
    std::string keywords; // the keywords meta as written
};

PageMetadata readMetadata(const GumboNode* root);

// Whether a node is hidden from a reader by its attributes or inline style.
bool isHiddenNode(const GumboNode* node);

// Text of an element's subtree, scripts and hidden nodes left out, collapsed.
std::string visibleText(const GumboNode* node);

} // namespace brimvale::service::extraction
