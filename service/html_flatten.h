// SPDX-License-Identifier: MIT
#pragma once

#include <cstddef>
#include <string>

namespace brimvale::service {

// A page with elements nested deeper than maxDepth loses the start and end
// tags beyond that depth; their text stays where it was. The HTML parser takes
// time quadratic in the nesting depth and every walk over its tree grows with
// it, so a fetched page must not choose the depth. Tags whose end is usually
// left out (p, li, td, ...) and void elements do not count.
std::string flattenDeepHtml(const std::string& html, size_t maxDepth);

} // namespace brimvale::service
