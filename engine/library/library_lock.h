// SPDX-License-Identifier: MIT
#pragma once

#include <mutex>
#include <string>

namespace brimvale::library {

// One lock per library directory for every read-modify-write of its files.
// Recursive, because operations compose (creating a page bumps the manifest).
// Never hold it across a network call.
std::unique_lock<std::recursive_mutex> lockLibrary(const std::string& libraryPath);

} // namespace brimvale::library
