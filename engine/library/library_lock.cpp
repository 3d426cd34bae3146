// SPDX-License-Identifier: MIT
#include "library/library_lock.h"

#include <exception>
#include <map>

namespace brimvale::library {

// Serializes changes to a library directory and settles their journal when the outermost lock
// goes. lockLibrary finds the directory's mutex; the constructor takes it and opens a journal
// unless one is active, which nested locks then share.
LibraryLock::LibraryLock(std::recursive_mutex& mutex)
    : m_lock(mutex), m_exceptionsAtStart(std::uncaught_exceptions()) {
    if (ChangeJournal::active()) return;
    m_journal = std::make_unique<ChangeJournal>();
    ChangeJournal::setActive(m_journal.get());
}

LibraryLock::~LibraryLock() {
    if (!m_journal) return;
    ChangeJournal::setActive(nullptr);
    // Compared with the starting count, so a lock taken during unwinding can still commit. The
    // mutex is released only after this, when the members are destroyed.
    if (std::uncaught_exceptions() > m_exceptionsAtStart)
        m_journal->rollback();
    else
        m_journal->commit();
}

LibraryLock lockLibrary(const std::string& libraryPath) {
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
    return LibraryLock(*lock);
}

} // namespace brimvale::library
