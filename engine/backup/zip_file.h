// SPDX-License-Identifier: MIT
#pragma once

#include <cstdint>
#include <deque>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

typedef struct zip zip_t;
typedef struct zip_source zip_source_t;

namespace brimvale::backup {

// A zip archive written to a file (DEFLATE, level 6). libzip writes to a
// temporary file beside the target and renames it on finish(), so a failure
// never leaves a half-written archive under the target name. Added files
// are read only while finish() runs: memory stays flat however large they
// are.
class ZipFileWriter {
  public:
    explicit ZipFileWriter(const std::string& path);
    ~ZipFileWriter();
    ZipFileWriter(const ZipFileWriter&) = delete;
    ZipFileWriter& operator=(const ZipFileWriter&) = delete;

    void addText(const std::string& name, std::string text);
    void addFile(const std::string& name, const std::string& path);
    void finish();

  private:
    void add(const std::string& name, zip_source_t* source);
    [[noreturn]] void fail(const std::string& what);

    zip_t* m_zip = nullptr;
    std::deque<std::string> m_texts;
};

struct ZipEntry {
    std::string name;
    std::uint64_t size = 0;
    std::uint64_t compressedSize = 0;
    bool directory = false;
    bool link = false;
};

// A zip archive read from a file, one entry at a time.
class ZipFileReader {
  public:
    // Nothing when the file is not a readable zip archive.
    static std::optional<ZipFileReader> open(const std::string& path);
    ~ZipFileReader();
    ZipFileReader(ZipFileReader&& other) noexcept;
    ZipFileReader& operator=(ZipFileReader&&) = delete;
    ZipFileReader(const ZipFileReader&) = delete;

    const std::vector<ZipEntry>& entries() const { return m_entries; }
    std::optional<size_t> find(std::string_view name) const;
    // The whole entry; IoError when it is larger than maxBytes or unreadable.
    std::string read(size_t index, std::uint64_t maxBytes) const;
    // Entries that would expand more than 200 times (past 1 MiB) are refused
    // with IoError as compression bombs.
    // Feeds the entry to `sink` in pieces of at most `pieceBytes` (every
    // piece but the last exactly that size).
    void stream(size_t index, size_t pieceBytes,
                const std::function<void(std::span<const std::uint8_t>)>& sink) const;

  private:
    explicit ZipFileReader(zip_t* zip);
    zip_t* m_zip = nullptr;
    std::vector<ZipEntry> m_entries;
};

// A name that may become a path inside the library: relative, "/"-separated,
// with no empty, "." or ".." part, no backslash and no drive or control
// characters.
bool isSafeEntryName(std::string_view name);

} // namespace brimvale::backup
