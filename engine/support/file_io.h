// SPDX-License-Identifier: MIT
#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

namespace brimvale::files {

// Default read cap: larger files are refused rather than read into memory.
inline constexpr size_t kDefaultReadLimit = size_t{512} * 1024 * 1024;

// Writes the whole file or nothing: a temporary file in the same folder,
// written, flushed to disk and renamed over the target; the folder is synced
// afterwards. On any failure the temporary file is removed, the original is
// untouched and IoError is thrown. New files are readable by the user only.
void writeAtomic(const std::string& path, std::string_view bytes);

// The whole file; nothing when it does not exist; IoError when it cannot be
// read or is larger than the limit.
std::optional<std::string> read(const std::string& path, size_t limit = kDefaultReadLimit);

} // namespace brimvale::files
