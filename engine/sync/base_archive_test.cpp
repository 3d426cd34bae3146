// SPDX-License-Identifier: MIT
#include "sync/base_archive.h"

#include "support/errors.h"

#include <gtest/gtest.h>
#include <zip.h>

#include <deque>

namespace brimvale::sync {
namespace {

using json::Json;

// Feeds readArchive zips built in memory with libzip and checks which entries come back. One test
// mixes good entries with badly named, badly placed or unparsable ones and reads the same bytes
// with and without media. The other hands over bytes that are no zip and expects an Error.
const std::string kId = "0b1c2d3e-4f50-4a6b-8c7d-9e0f1a2b3c4d";
const std::string kHash = std::string(64, 'a');

// A zip built in memory from name -> content.
std::vector<std::uint8_t> zipOf(const std::vector<std::pair<std::string, std::string>>& entries) {
    zip_error_t error;
    zip_error_init(&error);
    zip_source_t* buffer = zip_source_buffer_create(nullptr, 0, 0, &error);
    // zip_close gives up a reference to the source, so this extra one keeps the buffer readable
    // afterwards; zip_source_free below releases it.
    zip_source_keep(buffer);
    zip_t* archive = zip_open_from_source(buffer, ZIP_TRUNCATE, &error);
    // The zip sources are made with a free flag of 0 and only point at these bytes, which libzip
    // reads in zip_close. A deque keeps references to earlier elements valid as it grows; a vector
    // could move short strings and leave the sources dangling.
    std::deque<std::string> held;
    for (const auto& [name, content] : entries) {
        const std::string& data = held.emplace_back(content);
        zip_file_add(archive, name.c_str(), zip_source_buffer(archive, data.data(), data.size(), 0), 0);
    }
    zip_close(archive);
    zip_source_open(buffer);
    zip_source_seek(buffer, 0, SEEK_END);
    std::vector<std::uint8_t> bytes(static_cast<size_t>(zip_source_tell(buffer)));
    zip_source_seek(buffer, 0, SEEK_SET);
    zip_source_read(buffer, bytes.data(), bytes.size());
    zip_source_close(buffer);
    zip_source_free(buffer);
    return bytes;
}

TEST(ReadArchive, TakesOnlyLibraryRecordsAndImagesUnderTheirOwnNames) {
    const std::string record = Json{{"id", kId}, {"title", "kept"}}.dump();
    const auto bytes = zipOf(
        {{"pages/" + kId + ".json", record},
         {"trash/" + kId + ".json", Json{{"id", kId}, {"deletedAt", "x"}}.dump()},
         {"../pages/escape.json", record},
         {"/pages/absolute.json", record},
         {"pages/../../up.json", record},
         {"pages/nested/deeper.json", record},
         {"pages/not-json.txt", record},
         {"pages/no-id.json", Json{{"title", "no id"}}.dump()},
         {"pages/broken.json", "{not json"},
         {".sync-state.json", Json{{"deviceId", "x"}}.dump()},
         {"manifest.json", Json{{"libraryId", "other"}}.dump()},
         {"groups.json", Json{{"schemaVersion", 1}, {"groups", {{{"id", "g"}}, {{"name", "no id"}}}}}.dump()},
         {"media/" + kHash + ".png", "image"},
         {"media/not-a-hash.png", "image"},
         {"media/../" + kHash + ".png", "image"}});

    const ArchiveContents withMedia = readArchive(bytes, true);
    // Six entries carry this same valid record and five of them are wrong by name alone, so a
    // second element here would mean a name check had let one through.
    EXPECT_EQ(withMedia.payload["upsertPages"], Json::array({Json::parse(record)}));
    EXPECT_EQ(withMedia.payload["upsertTrash"].size(), 1u);
    EXPECT_EQ(withMedia.payload["groups"], Json::array({{{"id", "g"}}}));
    EXPECT_EQ(withMedia.media.size(), 1u);
    // The key is the bare file name, without the media/ prefix.
    EXPECT_EQ(withMedia.media.count(kHash + ".png"), 1u);
    EXPECT_TRUE(readArchive(bytes, false).media.empty());
}

TEST(ReadArchive, RefusesBytesThatAreNoZip) {
    const std::vector<std::uint8_t> junk(100, 0x42);
    EXPECT_THROW(readArchive(junk, false), Error);
}

} // namespace
} // namespace brimvale::sync
