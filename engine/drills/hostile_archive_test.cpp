// SPDX-License-Identifier: MIT
// Crafted zip archives against every archive reader: the sync base and
// snapshot reader (in memory) and the backup file import (on disk). Each is
// refused or its bad entries skipped, nothing lands outside the library and
// memory stays bounded.
#include "backup/library_backup.h"
#include "backup/local_backup_file.h"
#include "drills/library_check.h"
#include "library/manifest.h"
#include "support/errors.h"
#include "support/json_text.h"
#include "sync/base_archive.h"
#include "testing/temp_dir.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <zip.h>

#include <filesystem>
#include <fstream>
#include <iterator>

namespace brimvale::drills {
namespace {

namespace fs = std::filesystem;

struct Entry {
    std::string name;
    std::string bytes;
    bool link = false;
};

const std::string kRecord = R"({"id":"x","title":"x","content":{"text":"x"}})";

std::string readAll(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), {}};
}

// A DEFLATE zip of the entries at path; `rename` then rewrites every
// occurrence of one name with another of the same length, which libzip
// itself would never write (two entries of one name).
void writeZip(const std::string& path, const std::vector<Entry>& entries,
              const std::pair<std::string, std::string>& rename = {}) {
    int code = 0;
    zip_t* zip = zip_open(path.c_str(), ZIP_CREATE | ZIP_TRUNCATE, &code);
    ASSERT_NE(zip, nullptr);
    for (const Entry& entry : entries) {
        zip_source_t* source = zip_source_buffer(zip, entry.bytes.data(), entry.bytes.size(), 0);
        const zip_int64_t index = zip_file_add(zip, entry.name.c_str(), source, ZIP_FL_ENC_UTF_8);
        ASSERT_GE(index, 0) << entry.name;
        zip_set_file_compression(zip, static_cast<zip_uint64_t>(index), ZIP_CM_DEFLATE, 9);
        if (entry.link)
            zip_file_set_external_attributes(zip, static_cast<zip_uint64_t>(index), 0, ZIP_OPSYS_UNIX,
                                             static_cast<zip_uint32_t>(S_IFLNK | 0777) << 16);
    }
    ASSERT_EQ(zip_close(zip), 0);
    if (rename.first.empty()) return;
    std::string bytes = readAll(path);
    for (size_t at; (at = bytes.find(rename.first)) != std::string::npos;)
        bytes.replace(at, rename.first.size(), rename.second);
    std::ofstream(path, std::ios::binary | std::ios::trunc) << bytes;
}

struct Case {
    const char* what;
    std::vector<Entry> entries;
    std::pair<std::string, std::string> rename;
};

std::vector<Case> hostileCases() {
    // 64 MiB of one byte in a record: a few dozen kilobytes compressed.
    const std::string bomb = R"({"id":"b","t":")" + std::string(64u << 20, 'a') + "\"}";
    return {
        {"parent folder", {{"pages/../../escaped.json", kRecord}, {"../escaped.json", kRecord}}, {}},
        {"absolute name", {{"/tmp/brimvale-escaped.json", kRecord}}, {}},
        {"link", {{"pages/x.json", "/etc/passwd", true}}, {}},
        {"duplicate name",
         {{"pages/x.json", kRecord}, {"pages/y.json", kRecord}},
         {"pages/y.json", "pages/x.json"}},
        {"compression bomb", {{"pages/b.json", bomb}}, {}},
    };
}

class HostileArchive : public ::testing::TestWithParam<size_t> {
  protected:
    testing::TempDir dir;
    library::LibraryContext library{dir.file("library"), "", nullptr};
    Case hostile = hostileCases()[GetParam()];
};

TEST_P(HostileArchive, TheSyncReaderTakesNothingUnsafe) {
    const std::string zipPath = dir.file("base.zip");
    writeZip(zipPath, hostile.entries, hostile.rename);
    const std::string bytes = readAll(zipPath);
    const std::span<const std::uint8_t> span(reinterpret_cast<const std::uint8_t*>(bytes.data()),
                                             bytes.size());
    try {
        const auto contents = sync::readArchive(span, true);
        for (const char* key : {"upsertPages", "upsertTrash"})
            for (const auto& record : contents.payload[key])
                ADD_FAILURE() << hostile.what << ": took " << record.value("id", "");
        EXPECT_TRUE(contents.media.empty());
    } catch (const Error& refused) {
        EXPECT_NE(std::string(refused.what()), "") << hostile.what;
    }
}

TEST_P(HostileArchive, BackupImportRefusesTheFileAndWritesNothing) {
    library::loadManifest(library);
    const auto before = snapshotTree(library.path);
    const std::string inner = dir.file("inner.zip");
    writeZip(inner, hostile.entries, hostile.rename);
    const std::string backupFile = dir.file("hostile-backup.zip");
    backup::sealLocalBackup(inner, backupFile, "password-1", "lib", "user", "desktop");
    EXPECT_THROW(backup::importLocalBackup(library, backupFile, "password-1", true), Error) << hostile.what;
    EXPECT_EQ(snapshotTree(library.path), before) << hostile.what;
    EXPECT_FALSE(fs::exists(dir.file("escaped.json")));
    EXPECT_FALSE(fs::exists("/tmp/brimvale-escaped.json"));
}

INSTANTIATE_TEST_SUITE_P(Cases, HostileArchive, ::testing::Range<size_t>(0, hostileCases().size()));

// A declared size far beyond what the entry holds (the central directory
// rewritten) is not believed: no reader sets that much memory aside.
TEST(HostileArchiveSize, AHugeDeclaredSizeIsNotBelieved) {
    testing::TempDir dir;
    const std::string zipPath = dir.file("huge.zip");
    writeZip(zipPath, {{"pages/x.json", kRecord}});
    std::string bytes = readAll(zipPath);
    const size_t central = bytes.find("PK\x01\x02");
    ASSERT_NE(central, std::string::npos);
    for (int i = 0; i < 4; ++i)
        bytes[central + 24 + i] = '\xF0'; // uncompressed size
    const std::span<const std::uint8_t> span(reinterpret_cast<const std::uint8_t*>(bytes.data()),
                                             bytes.size());
    try {
        const auto contents = sync::readArchive(span, true);
        EXPECT_TRUE(contents.payload["upsertPages"].empty());
    } catch (const Error&) {
    }
}

} // namespace
} // namespace brimvale::drills
