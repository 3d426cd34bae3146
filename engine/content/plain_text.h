// SPDX-License-Identifier: MIT
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace brimvale::content {

// Trims white space (as the page's scripts see it, text::isJsWhiteSpace) at both ends.
std::string trimSpace(std::string_view text);

// Every run of script white space becomes one " "; then trimmed.
std::string collapseSpace(std::string_view text);

// The first `units` UTF-16 code units of UTF-8 text, as a prefix of whole
// code points: a pair cut in half is dropped rather than written out as a
// lone surrogate, which UTF-8 cannot hold.
std::string utf16Prefix(std::string_view text, size_t units);

} // namespace brimvale::content
