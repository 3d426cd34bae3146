// SPDX-License-Identifier: MIT
#include "support/file_io.h"

#include "support/errors.h"
#include "support/ids.h"
#include "support/unique_fd.h"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <utility>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace brimvale::files {
namespace {

// Per thread, so a plan in one test never reaches another thread's files.
thread_local FaultPlan* t_faultPlan = nullptr;

// An injected failure looks to the caller exactly like the real one.
bool injected(FileStep step, const std::string& path) {
    if (!t_faultPlan) return false;
    const int error = t_faultPlan->onStep(step, path);
    if (error == 0) return false;
    // The callers build their message from errno, as they would after a failed system call.
    errno = error;
    return true;
}

// Reads errno, so it must run before any call that may change it, such as close or unlink.
std::string errnoText(const std::string& what, const std::string& path) {
    return what + " " + path + ": " + std::strerror(errno);
}

// "a/b.json" gives "a", while "/b.json" gives "/", where a plain cut at the slash would leave no
// folder name at all.
std::string parentOf(const std::string& path) {
    const auto slash = path.find_last_of('/');
    if (slash == std::string::npos) return ".";
    if (slash == 0) return "/";
    return path.substr(0, slash);
}

// A rename survives a crash only once the folder's own entry is on disk, hence a sync of the
// folder and not of the file.
void syncDirectory(const std::string& dir) {
    UniqueFd fd(::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (fd.get() >= 0) ::fsync(fd.get()); // best effort: some file systems refuse
}

} // namespace

// Scopes nest: each keeps the plan it replaced and puts it back, so they must end in reverse order
// and on the thread that made them.
FaultScope::FaultScope(FaultPlan& plan) : m_previous(t_faultPlan) {
    t_faultPlan = &plan;
}

FaultScope::~FaultScope() {
    t_faultPlan = m_previous;
}

void checkStep(FileStep step, const std::string& path) {
    if (injected(step, path)) throw IoError(errnoText("cannot change", path));
}

namespace {

// The bytes in a new temporary file beside `path`, flushed to disk when
// asked; its name, or IoError with nothing left behind.
std::string writeTemporary(const std::string& path, std::string_view bytes, bool flush) {
    // It lies beside the target because rename cannot cross file systems.
    const std::string tmp = path + ".tmp-" + newId();
    UniqueFd fd(injected(FileStep::Create, tmp)
                    ? -1
                    : ::open(tmp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600));
    if (fd.get() < 0) throw IoError(errnoText("cannot create", tmp));
    auto fail = [&](const std::string& what) {
        // The text is taken first, since close and unlink may overwrite errno.
        const std::string message = errnoText(what, path);
        ::close(fd.release());
        ::unlink(tmp.c_str());
        throw IoError(message);
    };
    // A write may take fewer bytes than offered: of 10 bytes, a first write of 4 makes the next
    // one start at offset 4 and offer 6.
    size_t written = 0;
    while (written < bytes.size()) {
        const ssize_t n = injected(FileStep::Write, tmp)
                              ? -1
                              : ::write(fd.get(), bytes.data() + written, bytes.size() - written);
        if (n < 0) {
            // Interrupted before a byte was written, so the same piece is tried again.
            if (errno == EINTR) continue;
            fail("cannot write");
        }
        written += static_cast<size_t>(n);
    }
    // The bytes must be on disk before the rename, or a crash could leave the target name on
    // incomplete contents. A batch passes false here and flushes in commit() instead.
    if (flush && (injected(FileStep::Flush, tmp) || ::fsync(fd.get()) != 0)) fail("cannot flush");
    // Close can report a late write error, so the file is not yet good until it succeeds.
    // Ownership is released first, so the descriptor is not closed twice.
    if (::close(fd.release()) != 0) {
        const std::string message = errnoText("cannot close", path);
        ::unlink(tmp.c_str());
        throw IoError(message);
    }
    return tmp;
}

void replaceWith(const std::string& tmp, const std::string& path) {
    // The plan sees the target path here, while the steps in writeTemporary show it the temporary
    // one.
    if (injected(FileStep::Rename, path) || ::rename(tmp.c_str(), path.c_str()) != 0) {
        const std::string message = errnoText("cannot replace", path);
        ::unlink(tmp.c_str());
        throw IoError(message);
    }
}

} // namespace

void writeAtomic(const std::string& path, std::string_view bytes) {
    replaceWith(writeTemporary(path, bytes, true), path);
    syncDirectory(parentOf(path));
}

// An empty name marks an entry that commit() has already handed to replaceWith.
AtomicWriteBatch::~AtomicWriteBatch() {
    for (const auto& pending : m_pending)
        if (!pending.temporary.empty()) ::unlink(pending.temporary.c_str());
}

void AtomicWriteBatch::add(const std::string& path, std::string_view bytes) {
    m_pending.push_back({path, writeTemporary(path, bytes, false)});
}

// All temporary files are flushed before the first rename, so a failed flush replaces nothing. The
// renames are not undone as a group: when the second of three fails, the first target stays new
// and the other two stay old.
void AtomicWriteBatch::commit(const std::function<void(const std::string&)>& beforeReplace) {
    if (m_pending.empty()) return;
    std::vector<std::string> folders;
    for (const auto& pending : m_pending)
        if (std::find(folders.begin(), folders.end(), parentOf(pending.path)) == folders.end())
            folders.push_back(parentOf(pending.path));
    // One flush per file system holding the temporary files.
    std::vector<dev_t> flushed;
    for (const auto& folder : folders) {
        UniqueFd fd(::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
        struct stat info {};
        if (fd.get() < 0 || ::fstat(fd.get(), &info) != 0) throw IoError(errnoText("cannot flush", folder));
        // syncfs writes out a whole file system, so folders on a device already flushed need no
        // second call.
        if (std::find(flushed.begin(), flushed.end(), info.st_dev) != flushed.end()) continue;
        if (injected(FileStep::Flush, folder) || ::syncfs(fd.get()) != 0)
            throw IoError(errnoText("cannot flush", folder));
        flushed.push_back(info.st_dev);
    }
    for (auto& pending : m_pending) {
        if (beforeReplace) beforeReplace(pending.path);
        // Handed over: replaceWith removes it itself when the rename fails.
        const std::string temporary = std::exchange(pending.temporary, std::string());
        replaceWith(temporary, pending.path);
    }
    m_pending.clear();
    for (const auto& folder : folders)
        syncDirectory(folder);
}

std::optional<std::string> read(const std::string& path, size_t limit) {
    UniqueFd fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC));
    if (fd.get() < 0) {
        // A missing file is an ordinary answer; every other open error throws.
        if (errno == ENOENT) return std::nullopt;
        throw IoError(errnoText("cannot open", path));
    }
    struct stat st {};
    if (::fstat(fd.get(), &st) != 0) throw IoError(errnoText("cannot stat", path));
    if (S_ISDIR(st.st_mode)) throw IoError("cannot read " + path + ": is a directory");
    if (static_cast<unsigned long long>(st.st_size) > limit)
        throw IoError("cannot read " + path + ": larger than " + std::to_string(limit) + " bytes");
    std::string out;
    out.reserve(static_cast<size_t>(st.st_size));
    char buf[65536];
    for (;;) {
        const ssize_t n = ::read(fd.get(), buf, sizeof buf);
        if (n < 0) {
            if (errno == EINTR) continue;
            throw IoError(errnoText("cannot read", path));
        }
        if (n == 0) break;
        // The size from fstat can be out of date, or zero as for files under /proc, so the limit
        // is checked again on the bytes really read. The text passes it by at most one buffer
        // before the read is refused.
        out.append(buf, static_cast<size_t>(n));
        if (out.size() > limit)
            throw IoError("cannot read " + path + ": larger than " + std::to_string(limit) + " bytes");
    }
    return out;
}

} // namespace brimvale::files
