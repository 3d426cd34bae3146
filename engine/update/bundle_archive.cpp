// SPDX-License-Identifier: MIT
#include "update/bundle_archive.h"

#include "support/errors.h"
#include "support/unique_fd.h"

#include <archive.h>
#include <archive_entry.h>

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <filesystem>
#include <memory>
#include <set>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

namespace brimvale::update {
namespace {

// Unpacks a gzipped tar in two passes over the same file. inspect() reads every header, applies
// the rules on names, types and sizes and returns the accepted entries; extract() then reads the
// archive again and writes only what matches that list in the same order. Both passes split names
// with nameParts() and skip the same entries, which keeps the list and the second pass in step.
// Refusals leave through refuse(), system call failures through writeFailed(), and unpackBundle()
// removes the destination when extraction throws.
[[noreturn]] void refuse(const std::string& message) {
    throw Error("UpdateError", "the update bundle is refused: " + message);
}

struct ArchiveCloser {
    void operator()(archive* a) const { archive_read_free(a); }
};
using Archive = std::unique_ptr<archive, ArchiveCloser>;

Archive openArchive(const std::string& path) {
    Archive a(archive_read_new());
    if (!a) throw IoError("cannot start reading the update bundle");
    // Just the gzip filter and the tar format are enabled, so libarchive does not recognise other
    // formats such as zip.
    archive_read_support_filter_gzip(a.get());
    archive_read_support_format_tar(a.get());
    if (archive_read_open_filename(a.get(), path.c_str(), 65536) != ARCHIVE_OK)
        refuse(std::string("not a .tar.gz archive (") + archive_error_string(a.get()) + ")");
    return a;
}

// The entry's name split at "/" ("./" and trailing slashes dropped); refused
// when absolute or when any part is "..".
std::vector<std::string> nameParts(const std::string& name) {
    if (name.empty() || name[0] == '/') refuse("absolute or empty name \"" + name + "\"");
    std::vector<std::string> parts;
    size_t pos = 0;
    // The bound includes name.size() so that the last part is handled too. "./top/bin/" yields
    // "top" and "bin"; the empty part after the final slash is dropped.
    while (pos <= name.size()) {
        size_t end = name.find('/', pos);
        if (end == std::string::npos) end = name.size();
        const std::string part = name.substr(pos, end - pos);
        if (part == "..") refuse("name leaves the bundle \"" + name + "\"");
        if (!part.empty() && part != ".") parts.push_back(part);
        pos = end + 1;
    }
    return parts;
}

struct Entry {
    std::vector<std::string> parts; // without the top-level directory
    bool directory = false;
    bool executable = false;
};

std::string joined(const std::vector<std::string>& parts) {
    std::string out;
    for (const auto& p : parts)
        out += (out.empty() ? "" : "/") + p;
    return out;
}


// Reads errno, so it must be called straight after the failing system call.
[[noreturn]] void writeFailed(const std::string& path) {
    throw IoError("cannot unpack the update into " + path + ": " + std::strerror(errno));
}

// Every entry, checked; nothing is written.
std::vector<Entry> inspect(const std::string& archivePath, const UnpackLimits& limits) {
    Archive a = openArchive(archivePath);
    std::vector<Entry> entries;
    std::set<std::string> seen;
    std::string top;
    std::uint64_t total = 0;
    archive_entry* entry = nullptr;
    int rc;
    while ((rc = archive_read_next_header(a.get(), &entry)) == ARCHIVE_OK) {
        const char* rawName = archive_entry_pathname(entry);
        const std::string name = rawName ? rawName : "";
        // Checked before the entry is added, so the list never grows past maxEntries.
        if (entries.size() >= limits.maxEntries) refuse("too many entries");
        const mode_t type = archive_entry_filetype(entry);
        // Links are tested apart from the type because a hard link in a tar can carry the type of
        // a regular file.
        if (archive_entry_hardlink(entry) || archive_entry_symlink(entry) ||
            (type != AE_IFREG && type != AE_IFDIR))
            refuse("\"" + name + "\" is not a plain file or directory");
        auto parts = nameParts(name);
        if (parts.empty()) {
            if (type == AE_IFDIR) continue; // "./"
            refuse("file without a name");
        }
        // The first named entry sets the top-level directory for the rest. With "app-2/bin/x" top
        // becomes "app-2" and the parts left are "bin" and "x".
        if (top.empty()) top = parts[0];
        if (parts[0] != top) refuse("more than one top-level directory");
        parts.erase(parts.begin());
        if (parts.empty()) {
            if (type != AE_IFDIR) refuse("top-level entry \"" + name + "\" is not a directory");
            continue;
        }
        // Compares the cleaned name, so "app/a" and "./app//a" count as the same entry.
        if (!seen.insert(joined(parts)).second) refuse("\"" + name + "\" appears twice");
        if (type == AE_IFREG) {
            const la_int64_t size = archive_entry_size(entry);
            if (size < 0) refuse("\"" + name + "\" has no size");
            // These are the sizes the headers declare; extract() counts the bytes that really come
            // out.
            total += static_cast<std::uint64_t>(size);
            if (total > limits.maxTotalBytes) refuse("it unpacks to more than its limit");
        }
        // Of the permissions just the owner's execute bit is kept; extract() turns it into mode
        // 0755 or 0644.
        entries.push_back(Entry{std::move(parts), type == AE_IFDIR, (archive_entry_perm(entry) & 0100) != 0});
    }
    // Any result but ARCHIVE_OK ends the loop, warnings included, and only a proper end of archive
    // is accepted.
    if (rc != ARCHIVE_EOF) refuse(std::string("damaged archive (") + archive_error_string(a.get()) + ")");
    if (entries.empty()) refuse("it is empty");
    return entries;
}

void extract(const std::string& archivePath, const std::string& destination,
             const std::vector<Entry>& checked, const UnpackLimits& limits) {
    Archive a = openArchive(archivePath);
    archive_entry* entry = nullptr;
    size_t index = 0;
    std::uint64_t total = 0;
    int rc;
    while ((rc = archive_read_next_header(a.get(), &entry)) == ARCHIVE_OK) {
        auto parts = nameParts(archive_entry_pathname(entry));
        // Skips "./" and the top-level directory itself, which inspect() left out of the list as
        // well; otherwise index would drift.
        if (parts.size() <= 1) continue;
        if (index >= checked.size()) refuse("the archive changed while it was unpacked");
        const Entry& e = checked[index++];
        parts.erase(parts.begin());
        // The file is opened anew for this pass, so each name is compared with the one that was
        // checked.
        if (parts != e.parts) refuse("the archive changed while it was unpacked");
        const std::string path = destination + "/" + joined(parts);
        if (e.directory) {
            // EEXIST is fine: a file listed earlier may already have created this directory as its
            // parent.
            if (::mkdir(path.c_str(), 0755) != 0 && errno != EEXIST) writeFailed(path);
            continue;
        }
        // Parents named only through their files.
        std::error_code ec;
        std::filesystem::create_directories(std::filesystem::path(path).parent_path(), ec);
        if (ec) throw IoError("cannot unpack the update into " + path + ": " + ec.message());
        // O_EXCL and O_NOFOLLOW make the open fail if anything, even a link, already has this
        // name.
        UniqueFd fd(::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC,
                     e.executable ? 0755 : 0644));
        if (fd.get() < 0) writeFailed(path);
        const void* block;
        size_t size;
        la_int64_t offset;
        while ((rc = archive_read_data_block(a.get(), &block, &size, &offset)) == ARCHIVE_OK) {
            total += size;
            if (total > limits.maxTotalBytes) refuse("it unpacks to more than its limit");
            // Blocks carry their own offset because a sparse file leaves gaps between them;
            // seeking keeps those gaps as zeros.
            if (::lseek(fd.get(), offset, SEEK_SET) < 0) writeFailed(path);
            const char* p = static_cast<const char*>(block);
            while (size > 0) {
                const ssize_t n = ::write(fd.get(), p, size);
                if (n < 0 && errno == EINTR) continue;
                if (n <= 0) writeFailed(path);
                p += n;
                size -= static_cast<size_t>(n);
            }
        }
        // Must come before the next header is read, since the outer loop overwrites rc.
        if (rc != ARCHIVE_EOF) refuse(std::string("damaged archive (") + archive_error_string(a.get()) + ")");
        if (::fsync(fd.get()) != 0) writeFailed(path);
        // release() gives up ownership first, so the descriptor is not closed twice, and a late
        // write error reported by close() is still seen.
        if (::close(fd.release()) != 0) writeFailed(path);
    }
    if (rc != ARCHIVE_EOF) refuse(std::string("damaged archive (") + archive_error_string(a.get()) + ")");
}

} // namespace

void unpackBundle(const std::string& archivePath, const std::string& destination,
                  const UnpackLimits& limits) {
    const auto entries = inspect(archivePath, limits);
    // Stands outside the try block: if the directory already exists, mkdir fails and the cleanup
    // below does not delete what was there.
    if (::mkdir(destination.c_str(), 0755) != 0) writeFailed(destination);
    try {
        extract(archivePath, destination, entries, limits);
    } catch (...) {
        std::error_code ec;
        // A failed cleanup is ignored so that the original exception is the one that reaches the
        // caller.
        std::filesystem::remove_all(destination, ec);
        throw;
    }
}

} // namespace brimvale::update
