// SPDX-License-Identifier: MIT
#include "library/listing_index.h"

#include "library/file_layer.h"
#include "library/library_lock.h"
#include "library/page_record.h"
#include "library/storage_paths.h"
#include "library/summary_reader.h"
#include "support/bulk_memory.h"
#include "support/errors.h"
#include "support/file_io.h"
#include "support/log.h"
#include "support/two_threads.h"
#include "support/unique_fd.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/inotify.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstdint>
#include <cstring>
#include <map>
#include <mutex>
#include <set>
#include <thread>
#include <unordered_map>

namespace brimvale::library {

using json::Json;

namespace {

// Changes read since the cache file was written before a list writes it
// again; fewer are simply read again by the next process.
constexpr size_t kSaveAfterChanges = 256;

std::atomic<long long> g_clockShift{0};
std::atomic<long long> g_timeGranularity{0}; // tests: file times as a coarse file system keeps them
std::atomic<bool> g_watching{true};          // tests: as where the kernel sends no change events

long long nowNs() {
    timespec now{};
    ::clock_gettime(CLOCK_REALTIME, &now);
    return static_cast<long long>(now.tv_sec) * 1'000'000'000LL + now.tv_nsec + g_clockShift.load();
}

// Buffers of megabytes a process fills at once (the cache file, read or
// written): on huge pages, where the kernel gives them on request, the first
// touch of each page does not cost a fault of its own.
template <typename T> struct BulkAllocator {
    using value_type = T;
    static constexpr size_t kHugePage = size_t{2} << 20;

    BulkAllocator() = default;
    template <typename U> BulkAllocator(const BulkAllocator<U>&) {}

    static size_t mappedSize(size_t n) { return (n * sizeof(T) + kHugePage - 1) / kHugePage * kHugePage; }

    T* allocate(size_t n) {
        if (n * sizeof(T) < kHugePage) return std::allocator<T>().allocate(n);
        // Mapped a huge page larger, then trimmed to a huge page boundary.
        const size_t size = mappedSize(n);
        void* raw =
            ::mmap(nullptr, size + kHugePage, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
        if (raw == MAP_FAILED) throw std::bad_alloc();
        const auto start = reinterpret_cast<std::uintptr_t>(raw);
        const auto aligned = (start + kHugePage - 1) / kHugePage * kHugePage;
        if (aligned > start) ::munmap(raw, aligned - start);
        if (const size_t tail = start + size + kHugePage - (aligned + size); tail > 0)
            ::munmap(reinterpret_cast<void*>(aligned + size), tail);
        adviseBulkFill(reinterpret_cast<void*>(aligned), size);
        return reinterpret_cast<T*>(aligned);
    }
    void deallocate(T* p, size_t n) {
        if (n * sizeof(T) < kHugePage) return std::allocator<T>().deallocate(p, n);
        ::munmap(p, mappedSize(n));
    }
    template <typename U> bool operator==(const BulkAllocator<U>&) const { return true; }
};

using BulkBytes = std::vector<char, BulkAllocator<char>>;

struct Stamp {
    long long size = 0;
    long long mtimeNs = 0;
    long long ctimeNs = 0;
    std::uint64_t inode = 0;
    std::uint64_t device = 0;
    bool regular = false;
    bool present = false; // false when stat failed: checked again every time
    bool operator==(const Stamp&) const = default;
};

Stamp stampOf(const struct stat& info) {
    Stamp s;
    s.size = static_cast<long long>(info.st_size);
    s.mtimeNs = static_cast<long long>(info.st_mtim.tv_sec) * 1'000'000'000LL + info.st_mtim.tv_nsec;
    s.ctimeNs = static_cast<long long>(info.st_ctim.tv_sec) * 1'000'000'000LL + info.st_ctim.tv_nsec;
    if (const long long step = g_timeGranularity.load(); step > 0) {
        s.mtimeNs -= s.mtimeNs % step;
        s.ctimeNs -= s.ctimeNs % step;
    }
    s.inode = static_cast<std::uint64_t>(info.st_ino);
    s.device = static_cast<std::uint64_t>(info.st_dev);
    s.regular = S_ISREG(info.st_mode);
    s.present = true;
    return s;
}

// One parsable record file.
struct IndexedRecord {
    std::string id;               // the file name without ".json"
    std::string_view summaryText; // its folder's list item, as toCompactText writes it
    std::string_view sortKey;     // the item's updatedAt when a string, "" otherwise
    RecordKeys keys;

    // What the two views point into for a record read from its file; one
    // loaded from the cache file points into the file's bytes instead (see
    // LoadedRecords).
    std::string ownSummaryText;
    std::string ownSortKey;
};

struct FileEntry {
    Stamp stamp;
    long long readAtNs = 0;
    std::shared_ptr<const IndexedRecord> record; // null: not a parsable record
};

// A stamp taken too close to the read cannot vouch for the content: a later
// write in the same clock tick would leave it unchanged.
bool settled(const FileEntry& entry) {
    return entry.stamp.present &&
           std::max(entry.stamp.mtimeNs, entry.stamp.ctimeNs) + kFileTimesSettleNs < entry.readAtNs;
}

std::string_view fileId(std::string_view name) {
    return name.substr(0, name.size() - 5);
}

std::shared_ptr<const IndexedRecord> recordFrom(const std::string& name, std::string_view text, bool inTrash,
                                                SummaryReader& reader) {
    auto listed = reader.listed(text, inTrash, true);
    if (!listed) return nullptr;
    auto record = std::make_shared<IndexedRecord>();
    record->id = std::string(fileId(name));
    record->ownSummaryText = std::move(listed->summaryText);
    record->summaryText = record->ownSummaryText;
    record->ownSortKey = std::move(listed->sortKey);
    record->sortKey = record->ownSortKey;
    record->keys = std::move(listed->keys);
    return record;
}

// Reads from the start of the buffer to the end of the file, leaving `pad`
// spare bytes after the text; a buffer one byte longer than `expected` sees
// the end without growing. The length read; nothing on a read error (errno
// tells) or past the read limit.
template <typename Buffer>
std::optional<size_t> readToEnd(int fd, Buffer& buffer, size_t expected, size_t pad) {
    if (buffer.size() < expected + 1 + pad) buffer.resize(expected + 1 + pad);
    size_t got = 0;
    for (;;) {
        if (got + pad == buffer.size()) {
            if (got >= files::kDefaultReadLimit) {
                errno = EFBIG;
                return std::nullopt;
            }
            buffer.resize(got * 2 + pad); // grew since it was measured
        }
        const ssize_t n = ::read(fd, buffer.data() + got, buffer.size() - pad - got);
        if (n < 0) {
            if (errno == EINTR) continue;
            return std::nullopt;
        }
        if (n == 0) return got;
        got += static_cast<size_t>(n);
        // A regular file read short exactly at its measured size is at its
        // end: the read that would say so costs a call per file.
        if (got == expected && got + pad < buffer.size()) return got;
    }
}

// What one thread reading records keeps between files.
struct ReadScratch {
    SummaryReader reader;
    std::string buffer;
};

// Reads through the descriptor it stamps, so the stamp belongs to exactly
// the content read; a change after the stamp shows up at the next check.
FileEntry readEntry(int dirFd, const std::string& dirPath, const std::string& name, bool inTrash,
                    ReadScratch& scratch) {
    FileEntry entry;
    entry.readAtNs = nowNs();
    UniqueFd fd(::openat(dirFd, name.c_str(), O_RDONLY | O_CLOEXEC | O_NOCTTY));
    struct stat info {};
    if (fd.get() < 0 || ::fstat(fd.get(), &info) != 0) {
        if (fd.get() >= 0 || errno != ENOENT)
            log::line("[library]",
                      "skipped an unreadable record: " + dirPath + "/" + name + ": " + std::strerror(errno));
        return entry; // not present: tried again at the next check
    }
    entry.stamp = stampOf(info);
    if (!entry.stamp.regular) return entry;
    if (static_cast<size_t>(info.st_size) > files::kDefaultReadLimit) {
        log::line("[library]", "skipped a record too large to read: " + dirPath + "/" + name);
        return entry;
    }
    constexpr size_t pad = SummaryReader::kPadding;
    std::string& text = scratch.buffer;
    const auto got = readToEnd(fd.get(), text, static_cast<size_t>(info.st_size), pad);
    if (!got) {
        log::line("[library]",
                  "skipped an unreadable record: " + dirPath + "/" + name + ": " + std::strerror(errno));
        return entry;
    }
    std::memset(text.data() + *got, 0, pad);
    entry.record = recordFrom(name, std::string_view(text.data(), *got), inTrash, scratch.reader);
    if (text.size() > (size_t{1} << 20)) std::string().swap(text); // a rare large record keeps no memory
    return entry;
}

// Reads the named files; many of them on two threads, each taking the next
// unread name, so a few large records do not leave one thread idle.
std::vector<FileEntry> readEntries(int dirFd, const std::string& dirPath,
                                   const std::vector<std::string>& names, bool inTrash) {
    std::vector<FileEntry> entries(names.size());
    forEachOnTwoThreads<ReadScratch>(names.size(), 64, [&](size_t i, ReadScratch& scratch) {
        entries[i] = readEntry(dirFd, dirPath, names[i], inTrash, scratch);
    });
    return entries;
}

struct Folder {
    using Files = std::map<std::string, FileEntry, std::less<>>;
    Files files;                              // by file name, the order of a sorted listing
    std::vector<const IndexedRecord*> sorted; // parsable records, newest updatedAt first
    bool sortedValid = false;
    int watch = -1; // the kernel's change events for the folder, when it sends them
    bool needsFullCheck = true;
    std::set<std::string> changedNames; // named by change events since the last check

    void put(std::string_view name, FileEntry entry) {
        auto it = files.find(name);
        if (it != files.end()) {
            unlink(it->first, it->second);
            it->second = std::move(entry);
        } else {
            it = files.emplace_hint(files.lower_bound(name), std::string(name), std::move(entry));
        }
        link(it->first, it->second);
        sortedValid = false;
    }
    Files::iterator erase(Files::iterator it) {
        unlink(it->first, it->second);
        sortedValid = false;
        return files.erase(it);
    }
    void clear() {
        files.clear();
        m_namesBySlug.clear();
        m_slugsBuilt = false;
        sorted.clear();
        sortedValid = false;
    }
    // The names of the records with this slug, in file name order.
    const std::set<std::string>* namesWithSlug(const std::string& slug) {
        if (!m_slugsBuilt) {
            for (const auto& [name, entry] : files)
                if (entry.record && entry.record->keys.slug)
                    m_namesBySlug[*entry.record->keys.slug].insert(name);
            m_slugsBuilt = true;
        }
        const auto it = m_namesBySlug.find(slug);
        return it == m_namesBySlug.end() ? nullptr : &it->second;
    }
    const std::vector<const IndexedRecord*>& byUpdatedDescending() {
        if (sortedValid) return sorted;
        sorted.clear();
        for (const auto& [name, entry] : files)
            if (entry.record) sorted.push_back(entry.record.get());
        std::stable_sort(sorted.begin(), sorted.end(), [](const IndexedRecord* a, const IndexedRecord* b) {
            return a->sortKey > b->sortKey;
        });
        sortedValid = true;
        return sorted;
    }
    // The live entries newest first: what listPages lists.
    std::vector<const IndexedRecord*> liveByUpdatedDescending() {
        const auto& all = byUpdatedDescending();
        std::vector<const IndexedRecord*> live;
        live.reserve(all.size());
        for (const IndexedRecord* record : all)
            if (!record->keys.deleted) live.push_back(record);
        return live;
    }

  private:
    // Made on the first slug look-up, kept up to date after it: a process
    // that only lists never builds it.
    std::unordered_map<std::string, std::set<std::string>> m_namesBySlug;
    bool m_slugsBuilt = false;

    void unlink(const std::string& name, const FileEntry& entry) {
        if (!m_slugsBuilt || !entry.record || !entry.record->keys.slug) return;
        const auto it = m_namesBySlug.find(*entry.record->keys.slug);
        if (it == m_namesBySlug.end()) return;
        it->second.erase(name);
        if (it->second.empty()) m_namesBySlug.erase(it);
    }
    void link(const std::string& name, const FileEntry& entry) {
        if (m_slugsBuilt && entry.record && entry.record->keys.slug)
            m_namesBySlug[*entry.record->keys.slug].insert(name);
    }
};

// Compares the folder with the disk; returns how many files were read
// again or dropped.
size_t refreshFolder(Folder& folder, const std::string& dirPath, bool inTrash) {
    UniqueFd dir(::open(dirPath.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (dir.get() < 0) {
        if (errno == ENOENT) {
            const size_t dropped = folder.files.size();
            folder.clear();
            return dropped;
        }
        throw IoError("cannot list " + dirPath + ": " + std::strerror(errno));
    }
    // Every name at once, as the kernel lists them, then in name order: the
    // index is then walked once alongside instead of searched per name.
    std::vector<char> listing(size_t{256} << 10);
    size_t used = 0;
    for (;;) {
        if (listing.size() - used < (size_t{64} << 10)) listing.resize(listing.size() * 2);
        const ssize_t n = ::getdents64(dir.get(), listing.data() + used, listing.size() - used);
        if (n < 0) {
            if (errno == EINTR) continue;
            throw IoError("cannot list " + dirPath + ": " + std::strerror(errno));
        }
        if (n == 0) break;
        used += static_cast<size_t>(n);
    }
    std::vector<std::string_view> names;
    for (size_t at = 0; at < used;) {
        const auto* item = reinterpret_cast<const dirent64*>(listing.data() + at);
        at += item->d_reclen;
        const std::string_view name = item->d_name;
        if (isJsonName(name)) names.push_back(name);
    }
    std::sort(names.begin(), names.end());
    names.erase(std::unique(names.begin(), names.end()), names.end());

    // Known names are stamped first (on two threads for many: a stat costs
    // microseconds, and a folder holds thousands); new ones are stamped by
    // the read itself.
    size_t changes = 0;
    std::vector<Folder::Files::iterator> known;
    std::vector<std::string> toRead;
    auto it = folder.files.begin();
    for (const std::string_view name : names) {
        while (it != folder.files.end() && it->first < name) { // gone from the folder
            it = folder.erase(it);
            ++changes;
        }
        if (it != folder.files.end() && it->first == name)
            known.push_back(it++);
        else
            toRead.emplace_back(name);
    }
    while (it != folder.files.end()) {
        it = folder.erase(it);
        ++changes;
    }
    enum Check : std::uint8_t { Unchanged, Changed, Unstated };
    std::vector<Check> checks(known.size());
    forEachOnTwoThreads<char>(known.size(), 1024, [&](size_t i, char&) {
        struct stat info {};
        const FileEntry& entry = known[i]->second;
        checks[i] = ::fstatat(dir.get(), known[i]->first.c_str(), &info, 0) != 0 ? Unstated
                    : entry.stamp == stampOf(info) && settled(entry)             ? Unchanged
                                                                                 : Changed;
    });
    for (size_t i = 0; i < known.size(); ++i) {
        if (checks[i] == Unstated) {
            folder.put(known[i]->first, FileEntry{});
            ++changes;
        } else if (checks[i] == Changed) {
            toRead.push_back(known[i]->first);
        }
    }
    std::vector<FileEntry> read = readEntries(dir.get(), dirPath, toRead, inTrash);
    for (size_t i = 0; i < toRead.size(); ++i)
        folder.put(toRead[i], std::move(read[i]));
    return changes + toRead.size();
}

// Checks only the names change events named; everything else is as the
// last check left it, or an event would have said otherwise.
size_t refreshNames(Folder& folder, const std::string& dirPath, bool inTrash) {
    UniqueFd dir(::open(dirPath.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (dir.get() < 0) return refreshFolder(folder, dirPath, inTrash);
    size_t changes = 0;
    std::vector<std::string> toRead;
    for (const auto& name : folder.changedNames) {
        if (!isJsonName(name)) continue;
        struct stat info {};
        auto it = folder.files.find(name);
        if (::fstatat(dir.get(), name.c_str(), &info, 0) != 0) {
            if (errno == ENOENT && it == folder.files.end()) continue;
            if (errno == ENOENT) {
                folder.erase(it);
            } else {
                folder.put(name, FileEntry{});
            }
            ++changes;
            continue;
        }
        if (it != folder.files.end() && it->second.stamp == stampOf(info) && settled(it->second)) continue;
        toRead.push_back(name);
    }
    folder.changedNames.clear();
    std::vector<FileEntry> read = readEntries(dir.get(), dirPath, toRead, inTrash);
    for (size_t i = 0; i < toRead.size(); ++i)
        folder.put(toRead[i], std::move(read[i]));
    return changes + toRead.size();
}

// ---- the cache file ----------------------------------------------------

constexpr char kMagic[8] = {'B', 'V', 'L', 'I', 'S', 'T', 'I', 'X'};
constexpr std::uint32_t kFormat = 3; // 2: list items kept as their text; 3: and their order
constexpr std::uint32_t kByteOrder = 0x01020304;
constexpr size_t kHeaderSize = 8 + 4 + 4 + 8 + 8;

// Catches a torn or damaged file, not a forged one: the cache is only ever
// checked against the records. Four lanes keep the multiplies apart.
std::uint64_t checksum(std::string_view data) {
    std::uint64_t lanes[4] = {0x9E3779B97F4A7C15ULL ^ data.size(), 0xC2B2AE3D27D4EB4FULL,
                              0x165667B19E3779F9ULL, 0x27D4EB2F165667C5ULL};
    size_t i = 0;
    for (; i + 32 <= data.size(); i += 32)
        for (int lane = 0; lane < 4; ++lane) {
            std::uint64_t word;
            std::memcpy(&word, data.data() + i + 8 * lane, 8);
            std::uint64_t h = (lanes[lane] ^ word) * 0xFF51AFD7ED558CCDULL;
            lanes[lane] = h ^ (h >> 32);
        }
    std::uint64_t h = lanes[0];
    for (int lane = 1; lane < 4; ++lane)
        h = ((h ^ lanes[lane]) * 0xC4CEB9FE1A85EC53ULL) ^ (h >> 29);
    for (; i < data.size(); ++i) {
        h = (h ^ static_cast<unsigned char>(data[i])) * 0xC4CEB9FE1A85EC53ULL;
        h ^= h >> 29;
    }
    return h;
}

class Writer {
  public:
    BulkBytes out;
    template <typename T> void raw(T value) {
        const auto* bytes = reinterpret_cast<const char*>(&value);
        out.insert(out.end(), bytes, bytes + sizeof value);
    }
    void text(std::string_view s) {
        raw(static_cast<std::uint32_t>(s.size()));
        out.insert(out.end(), s.begin(), s.end());
    }
    void optionalText(const std::optional<std::string>& s) {
        raw<std::uint8_t>(s ? 1 : 0);
        if (s) text(*s);
    }
};

// Every read is bounds-checked; the first failure poisons the rest.
class Reader {
  public:
    explicit Reader(std::string_view data) : m_data(data) {}
    bool ok() const { return m_ok; }
    bool atEnd() const { return m_at == m_data.size(); }

    template <typename T> T raw() {
        T value{};
        if (!take(sizeof value)) return value;
        std::memcpy(&value, m_data.data() + m_at - sizeof value, sizeof value);
        return value;
    }
    std::string_view textView() {
        const auto size = raw<std::uint32_t>();
        if (!take(size)) return {};
        return m_data.substr(m_at - size, size);
    }
    std::string text() { return std::string(textView()); }
    std::optional<std::string> optionalText() {
        if (!raw<std::uint8_t>()) return std::nullopt;
        return text();
    }

  private:
    bool take(size_t size) {
        if (!m_ok || m_data.size() - m_at < size) {
            m_ok = false;
            return false;
        }
        m_at += size;
        return true;
    }

    std::string_view m_data;
    size_t m_at = 0;
    bool m_ok = true;
};

enum EntryFlags : std::uint8_t {
    Regular = 1,
    Present = 2,
    HasRecord = 4,
    Deleted = 8,
    MergedAway = 16,
};

void writeFolder(Writer& w, const Folder& folder) {
    w.raw(static_cast<std::uint32_t>(folder.files.size()));
    for (const auto& [name, entry] : folder.files) {
        w.text(name);
        const Stamp& s = entry.stamp;
        w.raw(s.size);
        w.raw(s.mtimeNs);
        w.raw(s.ctimeNs);
        w.raw(s.inode);
        w.raw(s.device);
        w.raw(entry.readAtNs);
        const IndexedRecord* r = entry.record.get();
        std::uint8_t flags = (s.regular ? Regular : 0) | (s.present ? Present : 0);
        if (r) flags |= HasRecord | (r->keys.deleted ? Deleted : 0) | (r->keys.mergedAway ? MergedAway : 0);
        w.raw(flags);
        if (!r) continue;
        w.text(r->summaryText);
        w.text(r->sortKey);
        w.optionalText(r->keys.slug);
        w.optionalText(r->keys.recordId);
        w.optionalText(r->keys.deletedAt);
    }
    // The list order when known, as places among the records in name order:
    // a new process starts with its lists sorted.
    if (!folder.sortedValid) {
        w.raw(std::uint32_t{0});
        return;
    }
    std::unordered_map<const IndexedRecord*, std::uint32_t> place;
    place.reserve(folder.sorted.size());
    for (const auto& [name, entry] : folder.files)
        if (entry.record) place.emplace(entry.record.get(), static_cast<std::uint32_t>(place.size()));
    w.raw(static_cast<std::uint32_t>(folder.sorted.size()));
    for (const IndexedRecord* record : folder.sorted)
        w.raw(place.at(record));
}

// The records of one folder of a cache file, made in one block, which
// keeps the file's bytes their texts lie in.
struct LoadedRecords {
    std::shared_ptr<const BulkBytes> bytes;
    std::vector<IndexedRecord, BulkAllocator<IndexedRecord>> records;
};

constexpr size_t kSmallestEntry = 4 + 6 + 6 * 8 + 1; // a name of "x.json", its stamp, its flags

// Names come in file name order, as they were written; anything else is a
// damaged file.
bool readFolder(Reader& r, Folder& folder, const std::shared_ptr<const BulkBytes>& bytes) {
    const auto count = r.raw<std::uint32_t>();
    if (count > bytes->size() / kSmallestEntry) return false;
    auto loaded = std::make_shared<LoadedRecords>();
    loaded->bytes = bytes;
    loaded->records.reserve(count); // never moves: the entries point at its records
    for (std::uint32_t i = 0; i < count && r.ok(); ++i) {
        const std::string_view name = r.textView();
        if (!r.ok() || !isJsonName(name) || name.find('/') != std::string_view::npos ||
            (!folder.files.empty() && !(folder.files.rbegin()->first < name)))
            return false;
        FileEntry entry;
        Stamp& s = entry.stamp;
        s.size = r.raw<long long>();
        s.mtimeNs = r.raw<long long>();
        s.ctimeNs = r.raw<long long>();
        s.inode = r.raw<std::uint64_t>();
        s.device = r.raw<std::uint64_t>();
        entry.readAtNs = r.raw<long long>();
        const auto flags = r.raw<std::uint8_t>();
        s.regular = flags & Regular;
        s.present = flags & Present;
        if (flags & HasRecord) {
            IndexedRecord& record = loaded->records.emplace_back();
            record.id = std::string(fileId(name));
            record.summaryText = r.textView();
            record.sortKey = r.textView();
            record.keys.slug = r.optionalText();
            record.keys.recordId = r.optionalText();
            record.keys.deletedAt = r.optionalText();
            record.keys.deleted = flags & Deleted;
            record.keys.mergedAway = flags & MergedAway;
            entry.record = std::shared_ptr<const IndexedRecord>(loaded, &record);
        }
        if (!r.ok()) return false;
        folder.files.emplace_hint(folder.files.end(), std::string(name), std::move(entry));
    }
    folder.sortedValid = false;
    // The stored order is taken only as what sorting would give: each item's
    // key no later than the one before, ties in name order.
    const auto& records = loaded->records;
    const auto ordered = r.raw<std::uint32_t>();
    if (!r.ok() || ordered == 0) return r.ok();
    if (ordered != records.size()) return false;
    folder.sorted.clear();
    folder.sorted.reserve(ordered);
    std::uint32_t previous = 0;
    for (std::uint32_t i = 0; i < ordered; ++i) {
        const auto place = r.raw<std::uint32_t>();
        if (!r.ok() || place >= records.size()) return false;
        const IndexedRecord* record = &records[place];
        if (i > 0) {
            const IndexedRecord* before = folder.sorted.back();
            if (before->sortKey < record->sortKey ||
                (before->sortKey == record->sortKey && previous >= place))
                return false;
        }
        folder.sorted.push_back(record);
        previous = place;
    }
    folder.sortedValid = true;
    return true;
}

} // namespace

struct ListingIndex::State {
    std::string path;
    std::mutex mutex;
    Folder pages;
    Folder trash;
    bool cacheTried = false;
    int events = -1;           // the inotify descriptor, once made
    bool cacheCurrent = false; // the file on disk matches what was loaded or saved
    size_t changesSinceSave = 0;

    std::string cachePath() const { return path + "/" + kListingCacheName; }

    State() = default;
    State(const State&) = delete;
    State& operator=(const State&) = delete;
    ~State() {
        if (events >= 0) ::close(events);
    }

    // Watches are set before a folder's full check, so a change during or
    // after it is always named by an event.
    void watchFolders() {
        if (!g_watching) {
            for (Folder* folder : {&pages, &trash})
                folder->watch = -1;
            return;
        }
        if (events < 0) events = ::inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
        if (events < 0) return;
        const std::pair<Folder*, const char*> folders[] = {{&pages, StoragePaths::pages},
                                                           {&trash, StoragePaths::trash}};
        for (const auto& [folder, name] : folders) {
            if (folder->watch >= 0) continue;
            const std::string dir = path + "/" + name;
            folder->watch = ::inotify_add_watch(events, dir.c_str(),
                                                IN_CREATE | IN_DELETE | IN_MODIFY | IN_ATTRIB |
                                                    IN_CLOSE_WRITE | IN_MOVED_FROM | IN_MOVED_TO |
                                                    IN_DELETE_SELF | IN_MOVE_SELF | IN_ONLYDIR);
            folder->needsFullCheck = true;
        }
    }

    void readEvents() {
        if (events < 0) return;
        alignas(inotify_event) char buffer[65536];
        for (;;) {
            const ssize_t n = ::read(events, buffer, sizeof buffer);
            if (n <= 0) {
                if (n < 0 && errno == EINTR) continue;
                return;
            }
            for (ssize_t at = 0; at < n;) {
                const auto* event = reinterpret_cast<const inotify_event*>(buffer + at);
                at += static_cast<ssize_t>(sizeof(inotify_event) + event->len);
                if (event->mask & IN_Q_OVERFLOW) {
                    pages.needsFullCheck = trash.needsFullCheck = true;
                    continue;
                }
                Folder* folder = event->wd == pages.watch   ? &pages
                                 : event->wd == trash.watch ? &trash
                                                            : nullptr;
                if (!folder) continue;
                if (event->mask & (IN_IGNORED | IN_DELETE_SELF | IN_MOVE_SELF | IN_UNMOUNT)) {
                    if (event->mask & IN_IGNORED) folder->watch = -1;
                    folder->needsFullCheck = true;
                } else if (event->len > 0) {
                    folder->changedNames.insert(event->name);
                }
            }
        }
    }

    void loadCache() {
        cacheTried = true;
        UniqueFd fd(::open(cachePath().c_str(), O_RDONLY | O_CLOEXEC));
        struct stat info {};
        if (fd.get() < 0 || ::fstat(fd.get(), &info) != 0 || !S_ISREG(info.st_mode)) return;
        auto bytes = std::make_shared<BulkBytes>();
        const auto size = readToEnd(fd.get(), *bytes, static_cast<size_t>(info.st_size), 0);
        if (!size) return;
        bytes->resize(*size);
        if (!decode(bytes)) {
            pages.clear();
            trash.clear();
            log::line("[library]", "listing cache unusable, rebuilding it");
            return;
        }
        cacheCurrent = true;
    }

    // Records loaded keep their texts where they lie in `bytes`.
    bool decode(const std::shared_ptr<const BulkBytes>& bytes) {
        const std::string_view all(bytes->data(), bytes->size());
        if (all.size() < kHeaderSize || std::memcmp(all.data(), kMagic, sizeof kMagic) != 0) return false;
        Reader header(all.substr(sizeof kMagic, kHeaderSize - sizeof kMagic));
        const auto format = header.raw<std::uint32_t>();
        const auto order = header.raw<std::uint32_t>();
        const auto size = header.raw<std::uint64_t>();
        const auto sum = header.raw<std::uint64_t>();
        const std::string_view payload = all.substr(kHeaderSize);
        if (format != kFormat || order != kByteOrder || size != payload.size() || sum != checksum(payload))
            return false;
        Reader body(payload);
        return readFolder(body, pages, bytes) && readFolder(body, trash, bytes) && body.atEnd();
    }

    // Written before the list returns, never behind its back: whoever
    // removes or moves the library next must not find a cache file appearing
    // in it meanwhile.
    void save() {
        size_t estimate = kHeaderSize + 8;
        for (const Folder* folder : {&pages, &trash})
            for (const auto& [name, entry] : folder->files)
                estimate += name.size() + 96 + (entry.record ? entry.record->summaryText.size() + 64 : 0);
        Writer file;
        file.out.reserve(estimate);
        file.out.insert(file.out.end(), kMagic, kMagic + sizeof kMagic);
        file.raw(kFormat);
        file.raw(kByteOrder);
        file.raw(std::uint64_t{0}); // size and checksum, once the body is written
        file.raw(std::uint64_t{0});
        writeFolder(file, pages);
        writeFolder(file, trash);
        const std::string_view body(file.out.data() + kHeaderSize, file.out.size() - kHeaderSize);
        const std::uint64_t size = body.size();
        const std::uint64_t sum = checksum(body);
        std::memcpy(file.out.data() + kHeaderSize - 16, &size, 8);
        std::memcpy(file.out.data() + kHeaderSize - 8, &sum, 8);
        try {
            files::writeAtomic(cachePath(), std::string_view(file.out.data(), file.out.size()));
            cacheCurrent = true;
            changesSinceSave = 0;
        } catch (const std::exception& e) {
            // Only a head start is lost; the next list tries again.
            log::line("[library]", std::string("listing cache not written: ") + e.what());
        }
    }

    // Brings the folders an answer reads up to date with the disk; a
    // listing of live entries never waits for the recycle bin.
    enum class Reads { Pages, Trash, Both };
    void refresh(Reads reads) {
        if (!cacheTried) loadCache();
        watchFolders();
        readEvents();
        const std::pair<Folder*, const char*> folders[] = {{&pages, StoragePaths::pages},
                                                           {&trash, StoragePaths::trash}};
        for (const auto& [folder, name] : folders) {
            if ((reads == Reads::Pages && folder != &pages) || (reads == Reads::Trash && folder != &trash))
                continue;
            const std::string dir = path + "/" + name;
            const bool inTrash = folder == &trash;
            if (folder->watch < 0 || folder->needsFullCheck) {
                folder->changedNames.clear();
                changesSinceSave += refreshFolder(*folder, dir, inTrash);
                folder->needsFullCheck = folder->watch < 0;
            } else if (!folder->changedNames.empty()) {
                changesSinceSave += refreshNames(*folder, dir, inTrash);
            }
        }
    }

    // Lists only: an operation that changes the library never writes it.
    void saveIfDue() {
        if (changesSinceSave == 0) return;
        if (cacheCurrent && changesSinceSave < kSaveAfterChanges) return;
        if (pages.files.empty() && trash.files.empty() && !cacheCurrent) return;
        save();
    }
};

ListingIndex::ListingIndex(std::string libraryPath) : m_state(std::make_unique<State>()) {
    m_state->path = std::move(libraryPath);
}

ListingIndex::~ListingIndex() = default;

namespace {

// The items as values, parsed from their texts: what the page makes of the
// text answer. A long list is parsed on two threads at once.
Json parsedItems(const std::vector<const IndexedRecord*>& records) {
    Json out = Json::array();
    auto& items = out.get_ref<Json::array_t&>();
    items.resize(records.size());
    forEachOnTwoThreads<SummaryReader>(records.size(), 2048, [&](size_t i, SummaryReader& reader) {
        items[i] = reader.parseWhole(records[i]->summaryText).value_or(Json());
    });
    return out;
}

Json itemTexts(const std::vector<const IndexedRecord*>& records) {
    std::vector<std::string_view> texts;
    texts.reserve(records.size());
    for (const IndexedRecord* record : records)
        texts.push_back(record->summaryText);
    return json::rawFragmentArray(texts);
}

} // namespace

Json ListingIndex::list(bool trash, bool asText) {
    State& s = *m_state;
    std::lock_guard guard(s.mutex);
    s.refresh(trash ? State::Reads::Both : State::Reads::Pages);
    std::vector<const IndexedRecord*> records;
    if (trash) {
        const auto& sorted = s.trash.byUpdatedDescending();
        records.reserve(sorted.size());
        std::string liveName;
        for (const IndexedRecord* record : sorted) {
            liveName.assign(record->id).append(".json");
            if (!s.pages.files.count(liveName)) records.push_back(record);
        }
    } else {
        records = s.pages.liveByUpdatedDescending();
    }
    s.saveIfDue();
    return asText ? itemTexts(records) : parsedItems(records);
}

Json ListingIndex::listPages() {
    return list(false, false);
}

Json ListingIndex::listTrash() {
    return list(true, false);
}

Json ListingIndex::listPagesText() {
    return list(false, true);
}

Json ListingIndex::listTrashText() {
    return list(true, true);
}

void ListingIndex::forEachLiveSummary(const std::function<void(std::string_view)>& visit) {
    State& s = *m_state;
    std::lock_guard guard(s.mutex);
    s.refresh(State::Reads::Pages);
    for (const IndexedRecord* record : s.pages.liveByUpdatedDescending())
        visit(record->summaryText);
    s.saveIfDue();
}

Json ListingIndex::liveSummariesText(const std::vector<std::string>& ids) {
    State& s = *m_state;
    std::lock_guard guard(s.mutex);
    s.refresh(State::Reads::Pages);
    std::vector<const IndexedRecord*> records;
    std::string name;
    for (const auto& id : ids) {
        const auto it = s.pages.files.find(name.assign(id).append(".json"));
        if (it == s.pages.files.end()) continue;
        const IndexedRecord* record = it->second.record.get();
        if (record && !record->keys.deleted) records.push_back(record);
    }
    return itemTexts(records);
}

std::optional<Json> ListingIndex::findLiveBySlug(const std::string& slug) {
    State& s = *m_state;
    std::lock_guard guard(s.mutex);
    s.refresh(State::Reads::Pages);
    const auto* names = s.pages.namesWithSlug(slug);
    if (!names) return std::nullopt;
    const IndexedRecord* best = nullptr;
    for (const auto& name : *names) {
        const IndexedRecord* record = s.pages.files.find(name)->second.record.get();
        if (record->keys.deleted) continue;
        if (!best || record->sortKey > best->sortKey) best = record;
    }
    if (!best) return std::nullopt;
    return SummaryReader().parseWhole(best->summaryText).value_or(Json());
}

std::optional<std::string> ListingIndex::firstTrashIdBySlug(const std::string& slug) {
    State& s = *m_state;
    std::lock_guard guard(s.mutex);
    s.refresh(State::Reads::Both);
    const auto* names = s.trash.namesWithSlug(slug);
    if (!names) return std::nullopt;
    for (const auto& name : *names)
        if (!s.pages.files.count(name)) return std::string(fileId(name));
    return std::nullopt;
}

std::optional<std::string> ListingIndex::firstFreeLiveSlug(const std::vector<std::string>& candidates,
                                                           const std::optional<std::string>& ignoreId) {
    State& s = *m_state;
    std::lock_guard guard(s.mutex);
    s.refresh(State::Reads::Pages);
    const auto taken = [&](const std::string& slug) {
        const auto* names = s.pages.namesWithSlug(slug);
        if (!names) return false;
        for (const auto& name : *names)
            if (!ignoreId || s.pages.files.find(name)->second.record->keys.recordId != *ignoreId) return true;
        return false;
    };
    for (const auto& candidate : candidates)
        if (!taken(candidate)) return candidate;
    return std::nullopt;
}

std::unordered_set<std::string> ListingIndex::liveIds() {
    State& s = *m_state;
    std::lock_guard guard(s.mutex);
    s.refresh(State::Reads::Pages);
    std::unordered_set<std::string> ids;
    ids.reserve(s.pages.files.size());
    for (const auto& [name, entry] : s.pages.files)
        ids.emplace(fileId(name));
    return ids;
}

std::vector<ListingIndex::TrashDeletion> ListingIndex::trashDeletions() {
    State& s = *m_state;
    std::lock_guard guard(s.mutex);
    s.refresh(State::Reads::Trash);
    std::vector<TrashDeletion> out;
    for (const auto& [name, entry] : s.trash.files)
        if (entry.record)
            out.push_back(
                {entry.record->id, entry.record->keys.deletedAt.value_or(""), entry.record->keys.mergedAway});
    return out;
}

namespace {

std::mutex g_registryMutex;
std::map<std::string, std::unique_ptr<ListingIndex>>& registry() {
    static std::map<std::string, std::unique_ptr<ListingIndex>> indexes;
    return indexes;
}

} // namespace

Json listedPagesText(const std::string& libraryPath) {
    auto lock = lockLibrary(libraryPath);
    return listingIndex(libraryPath).listPagesText();
}

Json listedTrashText(const std::string& libraryPath) {
    auto lock = lockLibrary(libraryPath);
    return listingIndex(libraryPath).listTrashText();
}

Json listedSummariesText(const std::string& libraryPath, const std::vector<std::string>& ids) {
    auto lock = lockLibrary(libraryPath);
    return listingIndex(libraryPath).liveSummariesText(ids);
}

ListingIndex& listingIndex(const std::string& libraryPath) {
    std::lock_guard guard(g_registryMutex);
    auto& slot = registry()[libraryPath];
    if (!slot) slot = std::make_unique<ListingIndex>(libraryPath);
    return *slot;
}

void forgetListingIndexes() {
    std::lock_guard guard(g_registryMutex);
    registry().clear();
}

void shiftListingClockForTests(long long nanoseconds) {
    g_clockShift += nanoseconds;
}

void coarsenListingFileTimesForTests(long long nanoseconds) {
    g_timeGranularity = nanoseconds;
}

void watchListingFoldersForTests(bool watch) {
    g_watching = watch;
}

} // namespace brimvale::library
