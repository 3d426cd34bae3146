// SPDX-License-Identifier: MIT
#include "library/library_lock.h"

#include <map>
#include <memory>

namespace brimvale::library {

std::unique_lock<std::recursive_mutex> lockLibrary(const std::string& libraryPath) {
    static std::mutex registryMutex;
    // Entries are never removed: a program knows only a handful of libraries.
    static std::map<std::string, std::unique_ptr<std::recursive_mutex>> locks;
    std::recursive_mutex* lock = nullptr;
    {
        std::lock_guard guard(registryMutex);
        auto& slot = locks[libraryPath];
        if (!slot) slot = std::make_unique<std::recursive_mutex>();
        lock = slot.get();
    }
    return std::unique_lock(*lock);
}

} // namespace brimvale::library
