// SPDX-License-Identifier: MIT
#include "library/change_journal.h"

#include "library/storage_paths.h"
#include "support/errors.h"
#include "support/file_io.h"
#include "support/ids.h"
#include "support/log.h"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <filesystem>
#include <unistd.h>

namespace brimvale::library {

namespace fs = std::filesystem;

namespace {

// Keeps an undo log for one change: keep and createdDir note what stood at a path before it is
// touched, then commit makes the work final or rollback restores it. Both ends clear the lists, so
// a journal can be used again. The pointer is per thread and does not own its journal, so it must
// be reset before that journal is destroyed. UndoPause ends the current log early and hides it for
// a scope.
thread_local ChangeJournal* t_active = nullptr;

constexpr const char* kUndoMark = ".undo-";

} // namespace

ChangeJournal* ChangeJournal::active() {
    return t_active;
}

void ChangeJournal::setActive(ChangeJournal* journal) {
    t_active = journal;
}

void ChangeJournal::keep(const std::string& path) {
    // Only the first state counts: a path that was absent, then written twice, stays noted as
    // absent, and rollback removes it.
    if (m_keptPaths.count(path)) return;
    std::error_code ec;
    const auto status = fs::symlink_status(path, ec);
    if (ec || !fs::is_regular_file(status)) {
        if (!ec && fs::exists(status)) return; // folders are not kept
        m_kept.push_back({path, std::nullopt});
        m_keptPaths.insert(path);
        return;
    }
    const std::string copy = path + kUndoMark + newId();
    files::checkStep(files::FileStep::Link, copy);
    if (::link(path.c_str(), copy.c_str()) != 0) {
        // File systems without hard links get a copy instead.
        if (errno != EPERM && errno != ENOTSUP && errno != EXDEV)
            throw IoError("cannot keep " + path + ": " + std::strerror(errno));
        fs::copy_file(path, copy, ec);
        if (ec) throw IoError("cannot keep " + path + ": " + ec.message());
    }
    // Noted only once the copy exists, so a failed link or copy leaves no entry for rollback to
    // act on.
    m_kept.push_back({path, copy});
    m_keptPaths.insert(path);
}

void ChangeJournal::createdDir(const std::string& path) {
    m_createdDirs.push_back(path);
}

void ChangeJournal::commit() noexcept {
    for (const auto& kept : m_kept)
        if (kept.copy) ::unlink(kept.copy->c_str());
    m_kept.clear();
    m_keptPaths.clear();
    m_createdDirs.clear();
}

void ChangeJournal::rollback() noexcept {
    for (auto it = m_kept.rbegin(); it != m_kept.rend(); ++it) {
        std::error_code ec;
        if (it->copy) {
            fs::rename(*it->copy, it->path, ec);
            // Renaming one link over another of the same file does nothing.
            ::unlink(it->copy->c_str());
        } else {
            fs::remove(it->path, ec);
        }
        if (ec) log::line("[library]", "could not undo a change to " + it->path + ": " + ec.message());
    }
    // Folders go after the files, so new ones are empty by then, and in reverse, so a child goes
    // before its parent.
    for (auto it = m_createdDirs.rbegin(); it != m_createdDirs.rend(); ++it)
        ::rmdir(it->c_str()); // only when empty
    m_kept.clear();
    m_keptPaths.clear();
    m_createdDirs.clear();
}

UndoPause::UndoPause() : m_paused(t_active) {
    // The copies go now, so the journal that the destructor puts back is empty and a later
    // rollback cannot reach past this point.
    if (m_paused) m_paused->commit();
    t_active = nullptr;
}

UndoPause::~UndoPause() {
    t_active = m_paused;
}

bool isLeftoverName(const std::string& name) {
    // A record name wins over the marks, so an entry whose id happens to contain one is not taken
    // for a leftover.
    if (isJsonName(name)) return false;
    return name.find(".tmp-") != std::string::npos || name.find(kUndoMark) != std::string::npos;
}

} // namespace brimvale::library
