// SPDX-License-Identifier: MIT
#include "backup/zip_file.h"

#include "support/errors.h"

#include <sys/stat.h>
#include <zip.h>

#include <algorithm>
#include <memory>

namespace brimvale::backup {

namespace {
// Writes and reads zip archives through libzip and turns its failures into IoError, except that
// opening an unreadable archive gives nothing. The writer only queues sources; zip_close in
// finish() reads them and produces the archive, and a writer destroyed earlier discards the lot.
// The reader copies the metadata of the entries once, and positions in that list serve as indexes
// for find, stream and read. read is built on stream and adds its own size limit. isSafeEntryName
// stands apart: the reader does not apply it, so that is left to its callers.
constexpr std::uint64_t kMaxExpansion = 200;
// An entry is refused only when it passes both limits, so up to 1 MiB any ratio is accepted. The
// division drops the fraction: 2097152 bytes from 10000 give 209 and are refused, from 10486 they
// give 199 and pass.
constexpr std::uint64_t kExpansionFloor = std::uint64_t{1} << 20;
} // namespace

ZipFileWriter::ZipFileWriter(const std::string& path) {
    int code = 0;
    m_zip = zip_open(path.c_str(), ZIP_CREATE | ZIP_TRUNCATE, &code);
    if (!m_zip) {
        // Without an archive handle there is only the code to go by. The text belongs to the error
        // object, so it is copied before zip_error_fini releases it.
        zip_error_t error;
        zip_error_init_with_code(&error, code);
        const std::string reason = zip_error_strerror(&error);
        zip_error_fini(&error);
        throw IoError("cannot create " + path + ": " + reason);
    }
}

ZipFileWriter::~ZipFileWriter() {
    // The handle is still set only if finish() did not succeed; discarding drops the queued
    // changes and leaves the target as it was.
    if (m_zip) zip_discard(m_zip);
}

void ZipFileWriter::addText(const std::string& name, std::string text) {
    // libzip keeps the pointer and reads the text only in finish(), so the writer must hold it
    // until then. A deque does not move its elements when it grows at the end; a vector could, and
    // would leave earlier pointers dangling.
    const std::string& held = m_texts.emplace_back(std::move(text));
    zip_source_t* source = zip_source_buffer(m_zip, held.data(), held.size(), 0);
    if (!source) fail("cannot add " + name);
    add(name, source);
}

void ZipFileWriter::addFile(const std::string& name, const std::string& path) {
    // Start 0 and length -1 mean the whole file. It must stay in place and unchanged until
    // finish() has read it.
    zip_source_t* source = zip_source_file(m_zip, path.c_str(), 0, -1);
    if (!source) fail("cannot read " + path);
    add(name, source);
}

void ZipFileWriter::add(const std::string& name, zip_source_t* source) {
    // A name that was added before is replaced, not refused.
    const zip_int64_t index = zip_file_add(m_zip, name.c_str(), source, ZIP_FL_ENC_UTF_8 | ZIP_FL_OVERWRITE);
    if (index < 0) {
        // The archive takes over the source only on success. After a failure it still belongs to
        // this code and has to be freed before fail() throws.
        zip_source_free(source);
        fail("cannot add " + name);
    }
    zip_set_file_compression(m_zip, static_cast<zip_uint64_t>(index), ZIP_CM_DEFLATE, 6);
}

void ZipFileWriter::finish() {
    // A failed zip_close leaves the handle valid, so fail() can read its message and the
    // destructor can discard it. After success the handle is gone and must be cleared.
    if (zip_close(m_zip) != 0) fail("cannot write the archive");
    m_zip = nullptr;
}

void ZipFileWriter::fail(const std::string& what) {
    throw IoError(what + ": " + zip_strerror(m_zip));
}

std::optional<ZipFileReader> ZipFileReader::open(const std::string& path) {
    int code = 0;
    zip_t* zip = zip_open(path.c_str(), ZIP_RDONLY, &code);
    if (!zip) return std::nullopt;
    return ZipFileReader(zip);
}

ZipFileReader::ZipFileReader(zip_t* zip) : m_zip(zip) {
    const zip_int64_t count = zip_get_num_entries(m_zip, 0);
    for (zip_int64_t i = 0; i < count; ++i) {
        zip_stat_t stat;
        zip_stat_init(&stat);
        ZipEntry entry;
        if (zip_stat_index(m_zip, static_cast<zip_uint64_t>(i), 0, &stat) == 0 &&
            (stat.valid & ZIP_STAT_NAME)) {
            entry.name = stat.name;
            if (stat.valid & ZIP_STAT_SIZE) entry.size = stat.size;
            if (stat.valid & ZIP_STAT_COMP_SIZE) entry.compressedSize = stat.comp_size;
        }
        entry.directory = !entry.name.empty() && entry.name.back() == '/';
        zip_uint8_t system = 0;
        zip_uint32_t attributes = 0;
        // For entries made on Unix the upper 16 bits hold the file mode: 0xA1FF0000 shifted gives
        // 0xA1FF, whose type bits 0xA000 mark a symbolic link. Entries from other systems keep
        // link as false.
        if (zip_file_get_external_attributes(m_zip, static_cast<zip_uint64_t>(i), 0, &system, &attributes) ==
                0 &&
            system == ZIP_OPSYS_UNIX)
            entry.link = ((attributes >> 16) & S_IFMT) == S_IFLNK;
        // An entry whose details could not be read is added as well, with an empty name. Skipping
        // it would shift the later positions away from libzip's indexes.
        m_entries.push_back(std::move(entry));
    }
}

ZipFileReader::ZipFileReader(ZipFileReader&& other) noexcept
    : m_zip(other.m_zip), m_entries(std::move(other.m_entries)) {
    // Otherwise both destructors would discard the same handle.
    other.m_zip = nullptr;
}

ZipFileReader::~ZipFileReader() {
    if (m_zip) zip_discard(m_zip);
}

// With duplicate names the first entry wins.
std::optional<size_t> ZipFileReader::find(std::string_view name) const {
    for (size_t i = 0; i < m_entries.size(); ++i)
        if (m_entries[i].name == name) return i;
    return std::nullopt;
}

void ZipFileReader::stream(size_t index, size_t pieceBytes,
                           const std::function<void(std::span<const std::uint8_t>)>& sink) const {
    const ZipEntry& entry = m_entries.at(index);
    // DEFLATE of real records and images stays far below this; a bomb does not.
    if (entry.size > kExpansionFloor &&
        entry.size / std::max<std::uint64_t>(entry.compressedSize, 1) > kMaxExpansion)
        throw IoError("archive entry " + entry.name + " expands too far");
    // The owner closes the entry on every way out, including an exception thrown by sink.
    std::unique_ptr<zip_file_t, int (*)(zip_file_t*)> file(zip_fopen_index(m_zip, index, 0), zip_fclose);
    if (!file) throw IoError("archive entry " + entry.name + " cannot be opened");
    // pieceBytes must be above zero, because the loop ends only on a round that fills less than
    // that.
    std::vector<std::uint8_t> buffer(pieceBytes);
    for (;;) {
        size_t filled = 0;
        // zip_fread may return less than asked for, so reading goes on until the piece is full or
        // the entry ends. This keeps every piece but the last at the full size.
        while (filled < pieceBytes) {
            const zip_int64_t got = zip_fread(file.get(), buffer.data() + filled, pieceBytes - filled);
            if (got < 0) throw IoError("archive entry " + m_entries.at(index).name + " cannot be read");
            if (got == 0) break;
            filled += static_cast<size_t>(got);
        }
        if (filled > 0) sink(std::span<const std::uint8_t>(buffer.data(), filled));
        // An entry of 8192 bytes in pieces of 4096 takes a third round that reads nothing, so sink
        // sees two pieces and no empty one. An empty entry never reaches sink.
        if (filled < pieceBytes) return;
    }
}

std::string ZipFileReader::read(size_t index, std::uint64_t maxBytes) const {
    std::string bytes;
    stream(index, 64 * 1024, [&](std::span<const std::uint8_t> piece) {
        // Counts the bytes that really came out, not the declared size, and does so before
        // appending. Exactly maxBytes is still accepted.
        if (bytes.size() + piece.size() > maxBytes)
            throw IoError("archive entry " + m_entries.at(index).name + " is too large");
        bytes.append(reinterpret_cast<const char*>(piece.data()), piece.size());
    });
    return bytes;
}

// Checks the parts between slashes one by one: "a/../b" fails at its second part. "a//b" and "a/"
// fail because of an empty part, so directory entries with their trailing slash are refused too.
bool isSafeEntryName(std::string_view name) {
    if (name.empty() || name.front() == '/') return false;
    size_t start = 0;
    for (;;) {
        const size_t slash = name.find('/', start);
        const std::string_view part =
            name.substr(start, slash == std::string_view::npos ? slash : slash - start);
        if (part.empty() || part == "." || part == "..") return false;
        // char may be signed; without the cast the bytes of non-ASCII UTF-8 characters would be
        // negative and count as control characters.
        for (const char c : part)
            if (c == '\\' || c == ':' || static_cast<unsigned char>(c) < 0x20) return false;
        if (slash == std::string_view::npos) return true;
        start = slash + 1;
    }
}

} // namespace brimvale::backup
