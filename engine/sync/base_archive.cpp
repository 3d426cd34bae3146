// SPDX-License-Identifier: MIT
#include "sync/base_archive.h"

#include "library/file_layer.h"
#include "library/library_lock.h"
#include "library/manifest.h"
#include "library/storage_paths.h"
#include "support/errors.h"
#include "support/ids.h"
#include "support/log.h"
#include "support/timestamp.h"
#include "sync/sync_names.h"

#include <zip.h>

#include <algorithm>
#include <deque>
#include <set>
#include <sys/stat.h>
#include <memory>

namespace brimvale::sync {

using json::Json;
using library::StoragePaths;

namespace {

// Archives from the service may claim anything: refuse entries that would
// not fit in memory rather than trusting their declared sizes.
constexpr zip_uint64_t kMaxEntryBytes = zip_uint64_t{256} * 1024 * 1024;
// DEFLATE of real records and images stays far below this; a bomb does not.
constexpr zip_uint64_t kMaxExpansion = 200;
// Entries of up to 1 MiB skip the expansion test, since small repetitive records can compress very
// well and cost little memory.
constexpr zip_uint64_t kExpansionFloor = zip_uint64_t{1} << 20;

// Discarding closes the archive without writing anything back, which suits one opened only for
// reading.
struct ZipCloser {
    void operator()(zip_t* archive) const { zip_discard(archive); }
};
// Sources are reference counted, so this drops one reference and the source goes with the last.
struct SourceFree {
    void operator()(zip_source_t* source) const { zip_source_free(source); }
};
using ZipPtr = std::unique_ptr<zip_t, ZipCloser>;
using SourcePtr = std::unique_ptr<zip_source_t, SourceFree>;

using library::isJsonName;

// Builds a zip archive in memory. Adding an entry only registers its source; libzip reads the data
// when finish() closes the archive, so added texts and files must stay unchanged until then.
// finish() ends the writer's use and may be called once.
class ArchiveWriter {
  public:
    ArchiveWriter() {
        zip_error_t error;
        zip_error_init(&error);
        m_buffer.reset(zip_source_buffer_create(nullptr, 0, 0, &error));
        if (!m_buffer) fail("cannot create archive buffer", &error);
        // A successful open takes over one reference. This second one keeps the buffer alive after
        // zip_close, so that finish() can read the result from it.
        zip_source_keep(m_buffer.get());
        m_zip = zip_open_from_source(m_buffer.get(), ZIP_TRUNCATE, &error);
        if (!m_zip) {
            zip_source_free(m_buffer.get()); // the reference kept for zip_open_from_source
            fail("cannot open archive", &error);
        }
    }
    // Acts only when finish() was not reached or failed. The archive is discarded before the
    // members go, so its sources do not outlive the texts they point to.
    ~ArchiveWriter() {
        if (m_zip) zip_discard(m_zip);
    }

    void addText(const std::string& name, std::string text) {
        // The source points into this string without copying it. A deque leaves its elements in
        // place as it grows, whereas a vector would move them and break pointers to short strings.
        const std::string& held = m_texts.emplace_back(std::move(text));
        zip_source_t* source = zip_source_buffer(m_zip, held.data(), held.size(), 0);
        if (!source) fail("cannot add " + name);
        add(name, source);
    }

    void addFile(const std::string& name, const std::string& path) {
        zip_source_t* source = zip_source_file(m_zip, path.c_str(), 0, 0);
        // A file that cannot be opened as a source is logged and left out, so that it does not
        // stop the whole archive.
        if (!source) {
            log::line("[sync]", "base: left out unreadable " + name);
            return;
        }
        add(name, source);
    }

    std::vector<std::uint8_t> finish() {
        // On failure libzip leaves the archive open, so m_zip stays set and the destructor
        // discards it.
        if (zip_close(m_zip) != 0) fail("cannot write archive");
        // The successful close has freed the archive; clearing the pointer stops the destructor
        // from freeing it again.
        m_zip = nullptr;
        zip_source_t* buffer = m_buffer.get();
        if (zip_source_open(buffer) != 0) throw IoError("cannot read archive buffer");
        std::vector<std::uint8_t> bytes;
        // The finished size is found by seeking to the end, then reading starts again from the
        // beginning.
        zip_source_seek(buffer, 0, SEEK_END);
        const zip_int64_t size = zip_source_tell(buffer);
        zip_source_seek(buffer, 0, SEEK_SET);
        if (size > 0) {
            bytes.resize(static_cast<size_t>(size));
            if (zip_source_read(buffer, bytes.data(), bytes.size()) != size) {
                zip_source_close(buffer);
                throw IoError("cannot read archive buffer");
            }
        }
        zip_source_close(buffer);
        return bytes;
    }

  private:
    void add(const std::string& name, zip_source_t* source) {
        const zip_int64_t index =
            zip_file_add(m_zip, name.c_str(), source, ZIP_FL_ENC_UTF_8 | ZIP_FL_OVERWRITE);
        if (index < 0) {
            // libzip takes the source over only when the add succeeds, so here it must be freed.
            zip_source_free(source);
            fail("cannot add " + name);
        }
        zip_set_file_compression(m_zip, static_cast<zip_uint64_t>(index), ZIP_CM_DEFLATE, 6);
    }

    [[noreturn]] void fail(const std::string& what, zip_error_t* error = nullptr) {
        // The reason is copied first, because its text belongs to the error or archive that is
        // about to be released.
        const std::string reason = error ? zip_error_strerror(error) : (m_zip ? zip_strerror(m_zip) : "");
        if (error) zip_error_fini(error);
        throw IoError("base archive: " + what + ": " + reason);
    }

    SourcePtr m_buffer;
    zip_t* m_zip = nullptr;
    std::deque<std::string> m_texts;
};

// A missing or non-numeric counter reads as 0. Going through double accepts a number stored as
// 12.0 as well as 12.
long long counter(const Json& manifest, const char* key) {
    const auto it = manifest.find(key);
    return it != manifest.end() && it->is_number() ? static_cast<long long>(it->get<double>()) : 0;
}

// The caller must have checked size against the limit, since the whole amount is allocated before
// reading starts.
std::string readEntry(zip_t* archive, zip_uint64_t index, zip_uint64_t size) {
    std::unique_ptr<zip_file_t, int (*)(zip_file_t*)> file(zip_fopen_index(archive, index, 0), zip_fclose);
    if (!file) throw Error("Error", "archive entry cannot be opened");
    std::string bytes(static_cast<size_t>(size), '\0');
    zip_uint64_t done = 0;
    // One read may return less than was asked for, so the loop goes on until the declared size is
    // reached. An entry that ends early, say after 6 of 10 bytes, gives 0 on the next read and
    // throws.
    while (done < size) {
        const zip_int64_t got = zip_fread(file.get(), bytes.data() + done, size - done);
        if (got <= 0) throw Error("Error", "archive entry cannot be read");
        done += static_cast<zip_uint64_t>(got);
    }
    return bytes;
}

// "pages/<name>.json" style: one folder level, a plain JSON file name.
std::optional<std::string> fileIn(const std::string& name, const std::string& folder) {
    // For "pages" the name needs more than six characters, so "pages/" alone is refused and
    // "pages/a.json" leaves "a.json".
    if (name.size() <= folder.size() + 1 || name.compare(0, folder.size() + 1, folder + "/") != 0)
        return std::nullopt;
    std::string rest = name.substr(folder.size() + 1);
    if (!isPlainFileName(rest)) return std::nullopt;
    return rest;
}

} // namespace

// Packs the library's manifest, a generated backup manifest, the page and trash files, and the
// group and tombstone lists if present. Media files are not packed, which the mediaExternal flag
// records. A failure to build the archive throws.
std::vector<std::uint8_t> buildBasePayload(const library::LibraryContext& library) {
    ArchiveWriter writer;
    // Taken before the manifest is loaded, so that its counts and the files packed later come from
    // one state among holders of this lock.
    auto lock = library::lockLibrary(library.path);
    const Json manifest = library::loadManifest(library);
    writer.addText(StoragePaths::manifest, json::toText(manifest));
    Json backupManifest = Json::object();
    backupManifest["version"] = 1;
    backupManifest["platform"] = "desktop";
    backupManifest["createdAt"] = timestamp::now();
    backupManifest["schemaVersion"] = 1;
    backupManifest["pageCount"] = counter(manifest, "pageCount");
    backupManifest["groupCount"] = counter(manifest, "groupCount");
    backupManifest["encrypted"] = false;
    backupManifest["mediaExternal"] = true;
    backupManifest["syncBase"] = true;
    writer.addText("backup-manifest.json", json::toText(backupManifest));
    for (const char* folder : {StoragePaths::pages, StoragePaths::trash}) {
        const std::string dir = library.path + "/" + folder;
        for (const auto& name : library::fsListFiles(dir))
            if (isPlainFileName(name)) writer.addFile(std::string(folder) + "/" + name, dir + "/" + name);
    }
    // Either list may be absent in a library; checking first avoids a log line about an unreadable
    // file.
    for (const char* file : {StoragePaths::groups, StoragePaths::tombstones})
        if (library::fsExists(library.path + "/" + file)) writer.addFile(file, library.path + "/" + file);
    // Files are read while the archive is closed, so the lock spans it.
    return writer.finish();
}

// Sorts the entries of a zip archive into page, trash, tombstone and group records, plus images
// when withMedia is set. An archive that cannot be opened or repeats a name throws, while a single
// unsuitable entry is skipped and the rest still load. The input bytes are used in place, so they
// must stay valid during the call; the results are copies.
ArchiveContents readArchive(std::span<const std::uint8_t> zipBytes, bool withMedia) {
    zip_error_t error;
    zip_error_init(&error);
    SourcePtr source(zip_source_buffer_create(zipBytes.data(), zipBytes.size(), 0, &error));
    if (!source) {
        zip_error_fini(&error);
        throw Error("Error", "archive cannot be opened");
    }
    // If this fails the source still belongs to its unique_ptr, which frees it when the error is
    // thrown.
    ZipPtr archive(zip_open_from_source(source.get(), ZIP_RDONLY, &error));
    if (!archive) {
        zip_error_fini(&error);
        throw Error("Error", "archive is not a zip file");
    }
    source.release(); // the archive owns it now

    ArchiveContents out;
    // All four arrays exist from the start, so an archive without records still yields empty lists
    // rather than missing keys.
    out.payload = Json{{"upsertPages", Json::array()},
                       {"upsertTrash", Json::array()},
                       {"tombstones", Json::array()},
                       {"groups", Json::array()}};
    const zip_int64_t count = zip_get_num_entries(archive.get(), 0);
    std::set<std::string> seen;
    for (zip_int64_t i = 0; i < count; ++i) {
        const auto index = static_cast<zip_uint64_t>(i);
        zip_stat_t stat;
        zip_stat_init(&stat);
        // The size is required as well as the name, because the limits and the read buffer below
        // depend on it.
        if (zip_stat_index(archive.get(), index, 0, &stat) != 0 || !(stat.valid & ZIP_STAT_NAME) ||
            !(stat.valid & ZIP_STAT_SIZE))
            continue;
        const std::string name = stat.name;
        // Two entries of one name would let the second quietly replace the first.
        if (!seen.insert(name).second) throw Error("Error", "archive holds two entries named " + name);
        zip_uint8_t system = 0;
        zip_uint32_t attributes = 0;
        // For entries made on Unix the file mode sits in the upper 16 bits of the attributes,
        // hence the shift before the link test.
        if (zip_file_get_external_attributes(archive.get(), index, 0, &system, &attributes) == 0 &&
            system == ZIP_OPSYS_UNIX && ((attributes >> 16) & S_IFMT) == S_IFLNK) {
            log::line("[sync]", "archive link entry skipped: " + name);
            continue;
        }
        // 10 MiB stored in 40 KiB is a ratio of 256 and is skipped; a ratio of exactly 200 passes.
        // The max() avoids dividing by zero when the stored size is 0.
        if ((stat.valid & ZIP_STAT_COMP_SIZE) && stat.size > kExpansionFloor &&
            stat.size / std::max<zip_uint64_t>(stat.comp_size, 1) > kMaxExpansion) {
            log::line("[sync]", "archive entry expands too far, skipped: " + name);
            continue;
        }
        // Folder entries, absolute paths, backslashes and names with ".." anywhere in them are
        // dropped before a name is matched to a folder.
        if (name.empty() || name.back() == '/' || name.front() == '/' ||
            name.find("..") != std::string::npos || name.find('\\') != std::string::npos)
            continue;
        // This must come before any readEntry call, which allocates the full declared size.
        if (stat.size > kMaxEntryBytes) {
            log::line("[sync]", "archive entry too large, skipped: " + name);
            continue;
        }
        const auto page = fileIn(name, StoragePaths::pages);
        const auto binned = fileIn(name, StoragePaths::trash);
        const auto media = fileIn(name, StoragePaths::media);
        const bool isList = name == StoragePaths::groups || name == StoragePaths::tombstones;
        if (media) {
            if (!withMedia || !mediaHashOfFileName(*media)) continue;
            try {
                // The right side is evaluated first, so an entry that fails to read leaves no
                // empty image under its name.
                out.media[*media] = readEntry(archive.get(), index, stat.size);
            } catch (const std::exception&) {
                log::line("[sync]", "archive image unreadable, skipped: " + name);
            }
            continue;
        }
        // What remains must be one of the two lists or a JSON file in the page or trash folder.
        // Other entries, such as backup-manifest.json, are ignored without a log line.
        if (!isList && !((page && isJsonName(*page)) || (binned && isJsonName(*binned)))) continue;
        std::optional<Json> record;
        try {
            // A read or parse failure leaves record empty, and the test below then skips the
            // entry.
            record = json::parse(readEntry(archive.get(), index, stat.size));
        } catch (const std::exception&) {
        }
        if (!record || !record->is_object()) continue;
        if (isList) {
            // A list file is an object holding its array under this key, and the payload uses the
            // same key. Items without an id are dropped one by one, and the others are kept.
            const char* key = name == StoragePaths::groups ? "groups" : "tombstones";
            const auto list = record->find(key);
            if (list == record->end() || !list->is_array()) continue;
            for (const Json& item : *list)
                if (item.is_object() && item.contains("id")) out.payload[key].push_back(item);
            continue;
        }
        if (!record->contains("id")) continue;
        // Lists have been handled by now, so a record that is not a page came from the trash
        // folder.
        out.payload[page ? "upsertPages" : "upsertTrash"].push_back(std::move(*record));
    }
    return out;
}

} // namespace brimvale::sync
