// SPDX-License-Identifier: MIT
#pragma once

#include "library/change_journal.h"

#include <memory>
#include <mutex>
#include <string>

namespace brimvale::library {

// Held for one read-modify-write of a library's files. The outermost lock of
// a thread also opens the change's journal: a change that ends in an
// exception is taken back when the lock goes, so a failed write never leaves
// the library half-changed.
class LibraryLock {
  public:
    explicit LibraryLock(std::recursive_mutex& mutex);
    ~LibraryLock();
    LibraryLock(const LibraryLock&) = delete;
    LibraryLock& operator=(const LibraryLock&) = delete;

  private:
    std::unique_lock<std::recursive_mutex> m_lock;
    std::unique_ptr<ChangeJournal> m_journal; // only on the outermost lock
    int m_exceptionsAtStart;
};

// One lock per library directory for every read-modify-write of its files.
// Recursive, because operations compose (creating a page bumps the manifest).
// Never hold it across a network call.
LibraryLock lockLibrary(const std::string& libraryPath);

} // namespace brimvale::library
