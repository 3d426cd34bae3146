// SPDX-License-Identifier: MIT
#pragma once

#include "library/library_context.h"

#include <optional>
#include <string>
#include <string_view>

namespace brimvale::library {

// The route name of a title: trimmed, lower-cased (Unicode-aware), only
// letters, numbers, white space and "-" kept, white space runs as one "-",
// "-" runs collapsed, at most 80 UTF-16 code units; "untitled" if empty.
std::string slugify(std::string_view title);

// slugify(title), or the first of -2 … -999 (then -<epoch ms>) not used by a
// live entry other than `ignoreId`.
std::string uniqueSlug(const LibraryContext& library, std::string_view title,
                       const std::optional<std::string>& ignoreId = {});

} // namespace brimvale::library
