// SPDX-License-Identifier: MIT
#pragma once

#include <gumbo.h>

#include <string>
#include <vector>

namespace brimvale::service::extraction {

struct ContentBlock {
    bool heading = false;
    std::string text;
};

// The article of a parsed page as a reader would keep it, in document order:
// candidate blocks are scored by their text, punctuation, link density and
// class/id names; the best one and the siblings that belong to it are kept,
// cleaned of link lists and chrome. Headings equal to `title` are left out.
// Never recurses: the page decides the tree's depth.
// `htmlBytes`, the size of the parsed text, sizes the working tree.
std::vector<ContentBlock> extractContent(const GumboNode* documentRoot, const std::string& title,
                                         size_t htmlBytes);

// Text as paragraphs split at blank lines or line breaks (structured-data
// bodies, plain text), tags stripped.
std::vector<ContentBlock> paragraphsOfText(const std::string& text);

// Length of the blocks' text as the scorer counts it.
int contentLength(const std::vector<ContentBlock>& blocks);

} // namespace brimvale::service::extraction
