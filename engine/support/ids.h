// SPDX-License-Identifier: MIT
#pragma once

#include <string>
#include <string_view>

namespace brimvale {

// A random version-4 UUID in lowercase canonical form.
std::string newId();

// True for a name that can be used as one file name inside a folder: not
// empty, not "." or "..", no "/", "\\" or NUL. Every path built from data
// passes through this first.
bool isPlainFileName(std::string_view name);

} // namespace brimvale
