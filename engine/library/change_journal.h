// SPDX-License-Identifier: MIT
#pragma once

#include <optional>
#include <string>
#include <unordered_set>
#include <vector>

namespace brimvale::library {

// What one library change replaced, so a change that fails half-way can be
// taken back. The outermost library lock of a thread opens one; the file
// layer reports each path before it writes, removes or moves it. A replaced
// file is kept as a hard link named "<name>.undo-<id>" (never a record name)
// until the change ends.
class ChangeJournal {
  public:
    ChangeJournal() = default;
    ChangeJournal(const ChangeJournal&) = delete;
    ChangeJournal& operator=(const ChangeJournal&) = delete;

    // This thread's open journal; none outside a library change.
    static ChangeJournal* active();
    static void setActive(ChangeJournal* journal);

    // Keeps what path holds now (or that it is absent), once per change.
    void keep(const std::string& path);
    void createdDir(const std::string& path);

    // Drops the kept copies.
    void commit() noexcept;
    // Puts every kept path back as it was, newest first; best effort.
    void rollback() noexcept;

  private:
    struct Kept {
        std::string path;
        std::optional<std::string> copy; // nothing: the path did not exist
    };
    std::vector<Kept> m_kept;
    std::unordered_set<std::string> m_keptPaths; // a change may touch every entry
    std::vector<std::string> m_createdDirs;
};

// Within it, changes are final and what the change did before stands: for
// removals that are never taken back, such as wiping a library, whose kept
// copies would keep its folders from emptying.
class UndoPause {
  public:
    UndoPause();
    ~UndoPause();
    UndoPause(const UndoPause&) = delete;
    UndoPause& operator=(const UndoPause&) = delete;

  private:
    ChangeJournal* m_paused;
};

// Names the file layer leaves behind only when a process dies mid-write.
bool isLeftoverName(const std::string& name);

} // namespace brimvale::library
