// SPDX-License-Identifier: MIT
#include "library/file_layer.h"

#include "library/change_journal.h"
#include "support/errors.h"
#include "support/file_io.h"

#include <algorithm>
#include <filesystem>

namespace brimvale::library {

namespace fs = std::filesystem;

namespace {

// Carries out disk access for library code and turns a failing file system call into an IoError
// that names the path. Writes and moves first create the target's parent folder, then hand the
// affected paths to the active ChangeJournal, if there is one, and only then change files, so the
// journal sees the state before the change. A batch splits this order: parent folders appear on
// add(), while keeping and replacing wait for commit(). Reads and listings do not involve the
// journal.
[[noreturn]] void fail(const std::string& what, const std::string& path, const std::error_code& ec) {
    throw IoError(what + " " + path + ": " + ec.message());
}

// Lets a failing change be taken back: see ChangeJournal.
void keep(const std::string& path) {
    if (auto* journal = ChangeJournal::active()) journal->keep(path);
}

} // namespace

std::string parentDir(const std::string& path) {
    const auto slash = path.find_last_of('/');
    if (slash == std::string::npos || slash == 0) return path;
    return path.substr(0, slash);
}

void ensureDir(const std::string& path) {
    std::error_code ec;
    if (fs::is_directory(path, ec)) return;
    // One at a time, outermost first, so a failed change removes exactly the
    // folders it made.
    std::vector<std::string> missing;
    // Walks up to the nearest path that exists: with /d present, /d/x/y collects /d/x/y and then
    // /d/x. A relative path ends the walk once its parent is empty.
    for (fs::path at = path; !at.empty() && !fs::exists(at, ec); at = at.parent_path()) {
        missing.push_back(at.string());
        // The root is its own parent, so the walk would not end if even the root were reported as
        // missing.
        if (at == at.parent_path()) break;
    }
    for (auto it = missing.rbegin(); it != missing.rend(); ++it) {
        files::checkStep(files::FileStep::MakeDir, *it);
        // create_directory also returns false, without an error, when the folder already exists,
        // so only a set error code counts as failure.
        if (!fs::create_directory(*it, ec) && ec) fail("cannot create directory", *it, ec);
        if (auto* journal = ChangeJournal::active()) journal->createdDir(*it);
    }
}

std::optional<std::string> fsReadText(const std::string& path) {
    return files::read(path);
}

void fsWriteText(const std::string& path, std::string_view text) {
    ensureDir(parentDir(path));
    keep(path);
    files::writeAtomic(path, text);
}

void FileWriteBatch::add(const std::string& path, std::string_view text) {
    ensureDir(parentDir(path));
    m_batch.add(path, text);
}

void FileWriteBatch::commit() {
    m_batch.commit([](const std::string& path) { keep(path); });
}

void fsWriteBytes(const std::string& path, std::string_view bytes) {
    fsWriteText(path, bytes);
}

void fsRemove(const std::string& path) {
    if (!fsExists(path)) return;
    keep(path);
    files::checkStep(files::FileStep::Remove, path);
    std::error_code ec;
    fs::remove(path, ec);
    // The file may vanish between the check above and the removal; it is gone either way.
    if (ec && ec != std::errc::no_such_file_or_directory) fail("cannot remove", path, ec);
}

// Not kept: whole trees go only where nothing is to be taken back.
void fsRemoveTree(const std::string& path) {
    files::checkStep(files::FileStep::Remove, path);
    std::error_code ec;
    fs::remove_all(path, ec);
    if (ec && ec != std::errc::no_such_file_or_directory) fail("cannot remove", path, ec);
}

std::vector<std::string> fsListFiles(const std::string& directory) {
    std::vector<std::string> names;
    std::error_code ec;
    fs::directory_iterator it(directory, ec);
    if (ec) {
        if (ec == std::errc::no_such_file_or_directory) return names;
        fail("cannot list", directory, ec);
    }
    for (const fs::directory_iterator end; it != end; it.increment(ec)) {
        if (ec) fail("cannot list", directory, ec);
        std::string name = it->path().filename().string();
        if (!name.empty()) names.push_back(std::move(name));
    }
    // A failing increment turns the iterator into the end iterator, so the loop stops before its
    // own check runs. Without this one, a listing cut short would pass for a complete one.
    if (ec) fail("cannot list", directory, ec);
    std::sort(names.begin(), names.end());
    return names;
}

void fsMove(const std::string& from, const std::string& to) {
    ensureDir(parentDir(to));
    // Both ends are kept, since the rename empties one path and may replace what stands at the
    // other.
    keep(from);
    keep(to);
    files::checkStep(files::FileStep::Rename, to);
    std::error_code ec;
    fs::rename(from, to, ec);
    if (ec) fail("cannot move " + from + " to", to, ec);
}

bool fsExists(const std::string& path) {
    std::error_code ec;
    return fs::exists(path, ec);
}

} // namespace brimvale::library
