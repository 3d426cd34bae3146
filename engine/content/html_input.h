// SPDX-License-Identifier: MIT
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace brimvale::content {

// Nesting the parser is given at most. Deeper markup costs the parser time
// that grows with the square of the depth and the tree walks stack, so
// pasted or generated HTML could freeze or crash the program.
constexpr size_t kMaxHtmlNesting = 256;

// The markup with every start tag that would open an element deeper than
// `maxDepth` removed, and its end tag with it: the text stays where it was
// and keeps the formatting of the levels above. Markup within the limit is
// returned unchanged. A single pass that follows tags the way the parser
// nests them closely enough to bound its tree, not exactly.
std::string limitHtmlNesting(std::string_view html, size_t maxDepth = kMaxHtmlNesting);

// The parser turns control characters and non-characters into U+FFFD, where
// the HTML standard keeps them. protectCharacters hides each such code point
// (and the marker it uses) behind a three-character private-use sequence the
// parser passes through; restoreCharacters turns the parser's text back.
std::string protectCharacters(std::string_view html);
std::string restoreCharacters(std::string_view text);

} // namespace brimvale::content
