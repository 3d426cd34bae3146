// SPDX-License-Identifier: MIT
#include "sync/library_stamp.h"

#include "library/file_layer.h"
#include "library/storage_paths.h"
#include "support/sha256.h"
#include "support/unique_fd.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <time.h>

#include <algorithm>
#include <atomic>
#include <cerrno>

namespace brimvale::sync {

namespace {

// Turns the metadata of the library's files into one SHA-256 digest without reading their
// contents. libraryStamp visits two files and three folders in a fixed order, and Digest adds a
// line of text for each entry and hashes the whole at the end. One clock reading taken at the
// start decides for every entry whether it is too fresh, and a single fresh or unreadable entry
// means no stamp at all. The shift added to that clock is there for tests.
std::atomic<long long> g_clockShift{0};

long long nowNs() {
    timespec now{};
    ::clock_gettime(CLOCK_REALTIME, &now);
    return static_cast<long long>(now.tv_sec) * 1'000'000'000LL + now.tv_nsec + g_clockShift.load();
}

long long nanoseconds(const timespec& t) {
    return static_cast<long long>(t.tv_sec) * 1'000'000'000LL + t.tv_nsec;
}

class Digest {
  public:
    explicit Digest(long long now) : m_now(now) {}

    // False when the file is too fresh to vouch for.
    bool add(int dirFd, const std::string& name, const std::string& shownAs) {
        struct stat info {};
        m_text += shownAs;
        if (::fstatat(dirFd, name.c_str(), &info, 0) != 0) {
            // A missing file is a known state and gets its own mark, so creating it later changes
            // the digest. Any other error leaves the state unknown, and returning false withholds
            // the stamp.
            m_text += errno == ENOENT ? " -\n" : " ?\n";
            return errno == ENOENT;
        }
        const long long mtime = nanoseconds(info.st_mtim);
        const long long ctime = nanoseconds(info.st_ctim);
        m_text += ' ' + std::to_string(info.st_size) + ' ' + std::to_string(mtime) + ' ' +
                  std::to_string(ctime) + ' ' + std::to_string(info.st_ino) + ' ' +
                  std::to_string(info.st_dev) + '\n';
        // Both times have to lie more than the settling time in the past. The change time counts
        // as well, because a program can set a modification time back.
        return std::max(mtime, ctime) + library::kFileTimesSettleNs < m_now;
    }
    std::string finish() const { return sha256Hex(m_text); }

  private:
    long long m_now;
    std::string m_text;
};

} // namespace

std::optional<std::string> libraryStamp(const std::string& libraryPath) {
    Digest digest(nowNs());
    UniqueFd root(::open(libraryPath.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (root.get() < 0) return std::nullopt;
    for (const char* file : {library::StoragePaths::groups, library::StoragePaths::tombstones})
        if (!digest.add(root.get(), file, file)) return std::nullopt;
    for (const char* folder :
         {library::StoragePaths::pages, library::StoragePaths::trash, library::StoragePaths::media}) {
        // The folder itself: a missing one reads as empty, as sync reads it.
        if (!digest.add(root.get(), folder, folder)) return std::nullopt;
        UniqueFd dir(::openat(root.get(), folder, O_RDONLY | O_DIRECTORY | O_CLOEXEC));
        if (dir.get() < 0) continue;
        // The folder is part of the shown name, so pages/a.json and trash/a.json give different
        // lines.
        for (const auto& name : library::fsListFiles(libraryPath + "/" + folder))
            if (!digest.add(dir.get(), name, std::string(folder) + "/" + name)) return std::nullopt;
    }
    return digest.finish();
}

void shiftLibraryStampClockForTests(long long nanoseconds) {
    g_clockShift += nanoseconds;
}

} // namespace brimvale::sync
