// SPDX-License-Identifier: MIT
#include "backup/library_backup.h"

#include "backup/local_backup_file.h"
#include "backup/zip_file.h"
#include "library/file_layer.h"
#include "library/manifest.h"
#include "testing/temp_dir.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <map>

namespace brimvale::backup {
namespace {

using json::Json;
namespace fs = std::filesystem;

// Checks the encrypted local backup from end to end: a library is exported, then previewed and
// imported into a second library owned by another user. The fixture fills a source library on disk
// and leaves the target to each test, which builds the target's manifest before importing.
// Refusals are provoked by rewriting the outer archive or by sealing a crafted inner one.
// Snapshots of a folder, taken before and after, show whether a refused import wrote anything.
constexpr const char* kPassword = "correct horse";
const std::string kLiveId = "11111111-1111-4111-8111-111111111111";
// Stored in the source's recycle bin. One test also writes a live page under this id into the
// target, to make the two libraries disagree about one entry.
const std::string kTrashId = "22222222-2222-4222-8222-222222222222";
const std::string kImage = "aaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaa.png";

// Builds the smallest record these tests need. The deletedAt key is left out altogether for a live
// record, rather than set to null.
Json record(const std::string& id, const std::string& title, const std::string& updatedAt,
            const std::optional<std::string>& deletedAt = std::nullopt) {
    Json page{{"id", id}, {"title", title}, {"updatedAt", updatedAt}};
    if (deletedAt) page["deletedAt"] = *deletedAt;
    return page;
}

// Every file under a folder with its bytes, by relative path.
std::map<std::string, std::string> snapshot(const std::string& root) {
    std::map<std::string, std::string> files;
    // A folder that does not exist gives an empty map, so the iterator is not built on a missing
    // path.
    if (!fs::exists(root)) return files;
    // Directories are passed over, so a new empty folder does not change the result; new, missing
    // or altered files do. A file that cannot be read is recorded with empty bytes.
    for (const auto& entry : fs::recursive_directory_iterator(root))
        if (entry.is_regular_file())
            files[fs::relative(entry.path(), root).string()] =
                library::fsReadText(entry.path().string()).value_or("");
    return files;
}

// Holds a source library with one live page, one page in the bin, one group and one image. The
// target starts without files, and a test that imports calls rebuildManifest on it first.
class LibraryBackupTest : public ::testing::Test {
  protected:
    LibraryBackupTest() {
        // The library needs an id before the last step of the constructor, which loads this
        // manifest and passes its libraryId back in. The second rebuild therefore runs over the
        // finished files and keeps the same id.
        library::rebuildManifest(source);
        library::fsWriteText(source.path + "/pages/" + kLiveId + ".json",
                             json::toText(record(kLiveId, "Live", "2025-01-02T00:00:00.000Z")));
        library::fsWriteText(
            source.path + "/trash/" + kTrashId + ".json",
            json::toText(record(kTrashId, "Gone", "2025-01-01T00:00:00.000Z", "2025-01-03T00:00:00.000Z")));
        library::fsWriteText(
            source.path + "/groups.json",
            json::toText(Json{{"schemaVersion", 1},
                              {"groups", Json::array({Json{{"id", "g1"}, {"name", "Group"}}})}}));
        // The pattern wraps at 256: byte 0 is 0 and byte 37 is 259 - 256 = 3. Since 7 is odd, 256
        // steps run through every byte value, zero included, so code that treats the image as text
        // or stops at a zero byte would spoil the comparison after import.
        std::string image(70000, '\0');
        for (size_t i = 0; i < image.size(); ++i)
            image[i] = static_cast<char>(i * 7);
        library::fsWriteBytes(source.path + "/media/" + kImage, image);
        library::rebuildManifest(source, library::loadManifest(source)["libraryId"].get<std::string>());
    }

    // Shared start of the round trip tests. The count check is an EXPECT, so a mismatch is
    // reported and the path is still returned.
    std::string exportFile() {
        const std::string path = dir.file("backup.zip");
        const Json counts = exportLocalBackup(source, kPassword, "user-1", path);
        // An export counts the live page and the deleted one together, 1 + 1 = 2, whereas an
        // import reports them apart as pageCount 1 and trashCount 1.
        EXPECT_EQ(counts, (Json{{"pageCount", 2}, {"groupCount", 1}}));
        return path;
    }

    // Declared before the two contexts because members are initialised in order and both take
    // their paths from it. It is also destroyed after them.
    testing::TempDir dir;
    library::LibraryContext source{dir.file("source"), "user-1", nullptr};
    // A different user id from the source, so an import here crosses accounts.
    library::LibraryContext target{dir.file("target"), "user-2", nullptr};
};

// Follows one file through export, preview, import and a second import, checking the outer archive
// on the way.
TEST_F(LibraryBackupTest, ExportThenImportIntoAnotherLibraryCarriesRecordsGroupsAndImages) {
    const std::string file = exportFile();
    {
        // The inner braces destroy the reader before the same file is opened again for import.
        auto outer = ZipFileReader::open(file);
        ASSERT_TRUE(outer);
        // An ASSERT, because the next lines index the entries. The order checked is the one in
        // which sealLocalBackup adds them.
        ASSERT_EQ(outer->entries().size(), 2u);
        EXPECT_EQ(outer->entries()[0].name, "encrypted.bin");
        EXPECT_EQ(outer->entries()[1].name, "metadata.json");
        // The limit of 1 << 20 bytes equals the one openLocalBackup puts on metadata.json.
        const Json metadata = *json::parse(outer->read(1, 1 << 20));
        EXPECT_EQ(metadata["format"], "brimvale-local-backup");
        EXPECT_EQ(metadata["formatVersion"], 2);
        EXPECT_EQ(metadata["userId"], "user-1");
        EXPECT_EQ(metadata["kdfParams"]["memoryKb"], 65536);
    }
    library::rebuildManifest(target);
    // Taken before the import, so that the later check can tell whether the target kept its own
    // id.
    const std::string targetId = library::loadManifest(target)["libraryId"];

    // With false as the last argument the file is opened and counted only; the same call with true
    // does the writing.
    const Json preview = importLocalBackup(target, file, kPassword, false);
    EXPECT_EQ(preview["pageCount"], 1);
    EXPECT_EQ(preview["trashCount"], 1);
    EXPECT_EQ(preview["mediaCount"], 1);
    EXPECT_TRUE(preview["createdAt"].is_string());
    EXPECT_FALSE(fs::exists(target.path + "/pages/" + kLiveId + ".json")) << "a preview writes nothing";

    const Json counts = importLocalBackup(target, file, kPassword, true);
    // Whole objects are compared, so an extra or missing key fails as well as a wrong number.
    EXPECT_EQ(counts, (Json{{"pageCount", 1}, {"trashCount", 1}, {"groupCount", 1}, {"mediaCount", 1}}));
    // One file of each kind is compared byte for byte with the source. Because the source files
    // were written by the fixture, a file missing from the target cannot match.
    for (const std::string& name :
         std::vector<std::string>{"pages/" + kLiveId + ".json", "trash/" + kTrashId + ".json",
                                  "media/" + kImage, std::string("groups.json")})
        EXPECT_EQ(library::fsReadText(target.path + "/" + name),
                  library::fsReadText(source.path + "/" + name))
            << name;
    const Json manifest = library::loadManifest(target);
    EXPECT_EQ(manifest["libraryId"], targetId) << "the file's library id is not adopted";
    EXPECT_EQ(manifest["pageCount"], 1);
    EXPECT_EQ(manifest["trashCount"], 1);
    EXPECT_EQ(manifest["groupCount"], 1);

    // Again: the image exists already and is neither rewritten nor counted.
    EXPECT_EQ(importLocalBackup(target, file, kPassword, true)["mediaCount"], 0);
    // Shows that the snapshot really sees the folder; over an empty map the loop below would pass
    // without checking anything. The folder searched holds both libraries and the backup file.
    EXPECT_EQ(snapshot(dir.path()).count("backup.zip"), 1u);
    for (const auto& [name, bytes] : snapshot(dir.path()))
        EXPECT_EQ(name.find(".tmp"), std::string::npos) << "working file left behind: " << name;
}

// Two rules meet here. The deletion in the file decides where the entry ends up, even though the
// local edit is newer, and the edited text survives as a file under conflicts.
TEST_F(LibraryBackupTest, AnEntryLiveLocallyButDeletedInTheFileMovesToTheBinAndANewerLocalEditIsKept) {
    const std::string file = exportFile();
    library::rebuildManifest(target);
    // Edited on 2025-06-01, later than both the file's updatedAt of 2025-01-01 and its deletedAt
    // of 2025-01-03, so the local text is the newer one.
    library::fsWriteText(target.path + "/pages/" + kTrashId + ".json",
                         json::toText(record(kTrashId, "Edited here later", "2025-06-01T00:00:00.000Z")));
    const Json counts = importLocalBackup(target, file, kPassword, true);
    EXPECT_EQ(counts["trashCount"], 1);
    EXPECT_FALSE(fs::exists(target.path + "/pages/" + kTrashId + ".json"));
    EXPECT_TRUE(fs::exists(target.path + "/trash/" + kTrashId + ".json"));
    const auto conflicts = library::fsListFiles(target.path + "/conflicts");
    // Stops the test if the count is wrong, since the next line reads conflicts[0].
    ASSERT_EQ(conflicts.size(), 1u);
    EXPECT_EQ(json::parse(*library::fsReadText(target.path + "/conflicts/" + conflicts[0])).value()["title"],
              "Edited here later");
}

// Rewrites the outer archive with one entry changed, added or left out.
void rewriteOuter(const std::string& from, const std::string& to,
                  const std::function<void(std::map<std::string, std::string>&)>& change) {
    std::map<std::string, std::string> entries;
    {
        // The reader lives in its own block and is gone before the writer starts. Each entry is
        // read whole, up to 1 << 26 bytes (64 MiB), because the changes work on bytes in memory.
        auto zip = ZipFileReader::open(from);
        for (size_t i = 0; i < zip->entries().size(); ++i)
            entries[zip->entries()[i].name] = zip->read(i, 1 << 26);
    }
    change(entries);
    ZipFileWriter writer(to);
    // The map yields names in sorted order, so an archive with both usual entries keeps
    // encrypted.bin ahead of metadata.json.
    for (auto& [name, bytes] : entries)
        writer.addText(name, bytes);
    writer.finish();
}

// Every case runs against the same target, and the snapshot is compared after each one, so a write
// made by one refusal is caught in the round that caused it.
TEST_F(LibraryBackupTest, RefusesEachBadFileWithItsOwnMessageAndLeavesTheLibraryUntouched) {
    const std::string good = exportFile();
    library::rebuildManifest(target);
    // Gives the target something of its own, so that the snapshot would also show a page lost or
    // overwritten.
    library::fsWriteText(target.path + "/pages/keep.json",
                         json::toText(record("keep", "Mine", "2025-01-01")));
    const auto before = snapshot(target.path);

    // Returns a change for rewriteOuter that touches one metadata key and leaves the other entries
    // alone. The inner lambda copies key and value because it runs long after this call has
    // returned.
    const auto metadataChange = [](const char* key, Json value) {
        return [key, value](std::map<std::string, std::string>& entries) {
            Json metadata = *json::parse(entries["metadata.json"]);
            if (value.is_null())
                metadata.erase(key);
            else
                metadata[key] = value;
            entries["metadata.json"] = json::toText(metadata);
        };
    };
    // Shared by two cases on purpose: a wrong password and an altered ciphertext both end in a tag
    // that does not match, and the caller is told the same thing.
    const std::string decryptFailed = "解密失败:本地备份密码不正确,或文件已损坏";
    struct Case {
        std::string label;
        std::function<void(std::map<std::string, std::string>&)> change;
        std::string password;
        std::string message;
    };
    // Each changed file breaks one thing and passes the checks that openLocalBackup makes before
    // it; the flipped byte at index 40 lies in the ciphertext, ahead of the tag. A null change
    // means the good file is used as it is. The text expected for an empty password differs from
    // the one in openLocalBackup, so importLocalBackup is held to a message of its own.
    const std::vector<Case> cases = {
        {"wrong password", nullptr, "wrong password", decryptFailed},
        {"flipped byte", [](auto& e) { e["encrypted.bin"][40] ^= 0x01; }, kPassword, decryptFailed},
        {"format version 3", metadataChange("formatVersion", 3), kPassword,
         "无法识别的备份文件版本(可能由更新版本的 App 导出)"},
        {"other format", metadataChange("format", "something-else"), kPassword,
         "无法识别的备份文件版本(可能由更新版本的 App 导出)"},
        {"earlier scheme", metadataChange("wrappedMK", "abc"), kPassword,
         "这是旧版本 App 导出的备份文件(加密方案已更新),请用旧版本导入,或在新版本重新导出"},
        {"unencrypted export",
         [](auto& e) {
             // The old metadata.json has to go as well, since backup-manifest.json is only looked
             // for when metadata.json is absent.
             e.clear();
             e["backup-manifest.json"] = "{}";
             e["pages/x.json"] = "{}";
         },
         kPassword, "这是旧版本导出的明文备份(未加密),新版本只支持加密的本地备份文件;请用旧版本应用导入"},
        {"no metadata", [](auto& e) { e.erase("metadata.json"); }, kPassword,
         "不是 Brimvale 本地备份文件(缺少 metadata.json)"},
        {"metadata not JSON", [](auto& e) { e["metadata.json"] = "{nope"; }, kPassword,
         "备份文件的 metadata.json 损坏,无法解析"},
        {"no encrypted.bin", [](auto& e) { e.erase("encrypted.bin"); }, kPassword,
         "备份文件缺少 encrypted.bin,文件可能已损坏"},
        {"empty library id", metadataChange("libraryId", ""), kPassword,
         "备份文件的 metadata.json 缺少必要字段,文件可能已损坏"},
        {"salt not text", metadataChange("salt", 5), kPassword,
         "备份文件的 metadata.json 缺少必要字段,文件可能已损坏"},
        {"empty password", nullptr, "", "请输入导出时用的本地备份密码"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.label);
        std::string file = good;
        if (c.change) {
            // Written beside the target, not inside it, so the bad archive does not show up in the
            // snapshot.
            file = dir.file("bad.zip");
            rewriteOuter(good, file, c.change);
        }
        // Caught by hand instead of with EXPECT_THROW because the message is what tells the cases
        // apart. ADD_FAILURE lets the remaining cases run.
        try {
            importLocalBackup(target, file, c.password, true);
            ADD_FAILURE() << "imported";
        } catch (const Error& e) {
            EXPECT_EQ(std::string(e.what()), c.message);
        }
        EXPECT_EQ(snapshot(target.path), before);
    }

    // Kept out of the table because rewriteOuter can only produce valid archives, and this case
    // needs a file that is not one.
    library::fsWriteText(dir.file("text.zip"), "just text");
    try {
        importLocalBackup(target, dir.file("text.zip"), kPassword, true);
        ADD_FAILURE() << "imported";
    } catch (const LocalBackupFormatError& e) {
        EXPECT_STREQ(e.what(), "文件不是有效的 zip 压缩包,不是 Brimvale 本地备份文件");
    }
}

// The inner archive is sealed properly, so the password and tag are right and only the entry names
// can be the ground for refusal.
TEST_F(LibraryBackupTest, AnArchiveWithNamesReachingOutsideTheLibraryIsRefusedBeforeAnythingIsWritten) {
    library::rebuildManifest(target);
    // Covers the whole temporary folder, one level above the target. For example,
    // target/pages/../../escaped.json resolves to escaped.json directly in this folder, which a
    // snapshot of the target alone would miss.
    const auto before = snapshot(dir.path());
    for (const std::string name : {"pages/../../escaped.json", "/tmp/absolute.json", "media/../../x.png"}) {
        SCOPED_TRACE(name);
        const std::string inner = dir.file("inner.zip");
        {
            ZipFileWriter writer(inner);
            // A harmless entry comes first. An import that checked names while extracting would
            // already have written this page when it reached the bad name, and the snapshot would
            // show it.
            writer.addText("pages/" + kLiveId + ".json", json::toText(record(kLiveId, "Fine", "2025")));
            writer.addText(name, json::toText(record("escaped", "Evil", "2025")));
            writer.finish();
        }
        const std::string file = dir.file("crafted.zip");
        sealLocalBackup(inner, file, kPassword, "lib", "user", "desktop");
        fs::remove(inner);
        EXPECT_THROW(importLocalBackup(target, file, kPassword, true), LocalBackupFormatError);
        // Both working archives are removed before the comparison, since neither existed when the
        // first snapshot was taken.
        fs::remove(file);
        EXPECT_EQ(snapshot(dir.path()), before);
    }
}

TEST_F(LibraryBackupTest, ExportRefusesShortPasswordsAndPathsThatAreNotZipFiles) {
    EXPECT_THROW(
        {
            try {
                // Seven characters, one short of the minimum. The inner catch checks the text and
                // throws again, so that EXPECT_THROW can still check the type.
                exportLocalBackup(source, "1234567", "u", dir.file("a.zip"));
            } catch (const LocalBackupFormatError& e) {
                EXPECT_STREQ(e.what(), "本地备份密码至少 8 个字符");
                throw;
            }
        },
        LocalBackupFormatError);
    // Eight UTF-16 units, though fewer than eight UTF-8 bytes would not be.
    EXPECT_EQ(utf16Length("密码密码密码密码"), 8u);
    // Each of these characters lies outside the basic plane and takes a surrogate pair, so 4 x 2 =
    // 8 units.
    EXPECT_EQ(utf16Length("😀😀😀😀"), 8u);
    EXPECT_THROW(exportLocalBackup(source, kPassword, "u", "relative.zip"), InvalidArgument);
    EXPECT_THROW(exportLocalBackup(source, kPassword, "u", dir.file("backup.txt")), InvalidArgument);
    // The name ends in .zip and the path is absolute, so only the fact that it is a folder can
    // cause the refusal.
    fs::create_directory(dir.file("folder.zip"));
    EXPECT_THROW(exportLocalBackup(source, kPassword, "u", dir.file("folder.zip")), InvalidArgument);
}

} // namespace
} // namespace brimvale::backup
