// SPDX-License-Identifier: MIT
#pragma once

#include <string>

namespace brimvale {
class EventBus;
}

namespace brimvale::library {

// What every library operation needs to know about the library it acts on.
// Callers build one per command from the current settings, so a changed
// location takes effect at once.
struct LibraryContext {
    std::string path;           // the library directory
    std::string userIdHint;     // owner written into a manifest built from scratch ("" when none)
    EventBus* events = nullptr; // receives "pages-changed"; none in tools and some tests
};

} // namespace brimvale::library
