// SPDX-License-Identifier: MIT
#include "backup/library_backup.h"

#include "backup/local_backup_file.h"
#include "backup/temp_file.h"
#include "backup/zip_file.h"
#include "library/file_layer.h"
#include "library/library_files.h"
#include "library/library_lock.h"
#include "library/manifest.h"
#include "library/storage_paths.h"
#include "support/ids.h"
#include "support/log.h"
#include "support/timestamp.h"

#include <sys/stat.h>

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <memory>
#include <set>

namespace brimvale::backup {

using json::Json;
using library::StoragePaths;

namespace {

// Packs a library into a password-protected backup file and brings one back. Export writes a plain
// inner zip while it holds the library lock, then seals it into the output file. Import opens the
// sealed file into a temporary zip and checks the entry names. It then either counts the contents
// for a preview or takes the lock and writes groups, entries and images, in that order. The path
// and password checks come before any file is created.
constexpr std::uint64_t kMaxRecordBytes = 64ull * 1024 * 1024;
constexpr const char* kConflictsDir = "conflicts";

bool endsWith(std::string_view text, std::string_view tail) {
    return text.size() >= tail.size() && text.substr(text.size() - tail.size()) == tail;
}

using library::isJsonName;

void report(const BackupProgress& progress, const char* stage) {
    if (progress) progress(stage);
}

// Uses lstat, so a symbolic link is judged as itself and gives false even when it points to a
// regular file. A missing path gives false too.
bool isRegularFile(const std::string& path) {
    struct stat info {};
    return ::lstat(path.c_str(), &info) == 0 && S_ISREG(info.st_mode);
}

// The ending is compared in lower case, so "/a/B.ZIP" passes. A path where nothing exists yet is
// accepted, and so is an existing regular file; a folder or link is not.
void checkExportPath(const std::string& path) {
    std::string lower = path;
    std::transform(lower.begin(), lower.end(), lower.begin(),
                   [](unsigned char c) { return std::tolower(c); });
    if (path.empty() || path.front() != '/' || !endsWith(lower, ".zip"))
        throw InvalidArgument("导出位置必须是一个 .zip 文件的完整路径");
    struct stat info {};
    if (::lstat(path.c_str(), &info) == 0 && !S_ISREG(info.st_mode))
        throw InvalidArgument("导出位置不是普通文件：" + path);
}

// The number is just for the answer. A groups file that cannot be read counts as 0 but is still
// packed as it stands.
int groupCountOf(const library::LibraryContext& library) {
    try {
        return static_cast<int>(library::readGroups(library).size());
    } catch (const std::exception&) {
        return 0;
    }
}

// "pages/<name>.json" -> "pages"; the folder of an entry file, or "".
std::string entryFolder(const std::string& name) {
    // A second slash after the folder rules a name out: "pages/a.json" gives "pages", while
    // "pages/x/a.json" gives "".
    for (const char* folder : {StoragePaths::pages, StoragePaths::trash}) {
        const std::string prefix = std::string(folder) + "/";
        if (name.size() > prefix.size() && name.compare(0, prefix.size(), prefix) == 0 && isJsonName(name) &&
            name.find('/', prefix.size()) == std::string::npos)
            return folder;
    }
    return "";
}

// Keeps just the last part of the name, so "media/a/b.png" becomes "b.png" and images land
// directly in the media folder. Names outside that folder, hidden names and names that are not
// plain file names give "".
std::string mediaName(const std::string& name) {
    const std::string prefix = std::string(StoragePaths::media) + "/";
    if (name.size() <= prefix.size() || name.compare(0, prefix.size(), prefix) != 0) return "";
    std::string last = name.substr(name.rfind('/') + 1);
    if (last.empty() || last.front() == '.' || !isPlainFileName(last)) return "";
    return last;
}

// A groups file that is absent, unreadable, malformed or has an empty list gives nullopt, and the
// import then leaves the local groups alone.
std::optional<Json> parseGroups(const ZipFileReader& zip) {
    const auto index = zip.find(StoragePaths::groups);
    if (!index) return std::nullopt;
    std::optional<Json> file;
    try {
        file = json::parse(zip.read(*index, kMaxRecordBytes));
    } catch (const IoError&) {
    }
    if (!file || !file->is_object()) return std::nullopt;
    const auto groups = file->find("groups");
    if (groups == file->end() || !groups->is_array() || groups->empty()) return std::nullopt;
    return *groups;
}

// Every name is checked before anything is written: a crafted archive is
// refused as a whole rather than half-applied.
void refuseUnsafeNames(const ZipFileReader& zip) {
    std::set<std::string> seen;
    for (const ZipEntry& entry : zip.entries()) {
        std::string name = entry.name;
        // A folder entry loses its trailing slash first, so "pages/" is checked as "pages", and a
        // file and a folder of one name count as duplicates.
        if (entry.directory) name.pop_back();
        // A second entry of one name would quietly replace the first.
        if (entry.link || !isSafeEntryName(name) || !seen.insert(name).second) {
            log::line("[backup]", "refused an archive entry with an unsafe name");
            throw LocalBackupFormatError("备份文件含有不安全的文件名,已拒绝导入：" + entry.name);
        }
    }
}

// Writes to a temporary name in the target's own folder and moves the file into place once it is
// complete. A cut-off image under its final name would be taken as already present by the next
// import and skipped.
void streamToFile(const ZipFileReader& zip, size_t index, const std::string& target) {
    const std::string temp = library::parentDir(target) + "/.import-" + newId() + ".tmp";
    TempFile guard(temp);
    {
        // The enclosing block closes the file before it is moved.
        std::unique_ptr<std::FILE, int (*)(std::FILE*)> out(std::fopen(temp.c_str(), "wb"), std::fclose);
        if (!out) throw IoError("cannot write " + target);
        zip.stream(index, 1 << 20, [&](std::span<const std::uint8_t> piece) {
            if (std::fwrite(piece.data(), 1, piece.size(), out.get()) != piece.size())
                throw IoError("cannot write " + target);
        });
        // fwrite may only have filled the buffer, so a full disk can show up here. The closing
        // call's result is not looked at.
        if (std::fflush(out.get()) != 0) throw IoError("cannot write " + target);
    }
    library::fsMove(temp, target);
    guard.keep();
}

std::optional<std::string> textField(const Json& record, const char* key) {
    const auto it = record.find(key);
    if (it == record.end() || !it->is_string()) return std::nullopt;
    return it->get<std::string>();
}

// Null and an empty string mean the entry is live. Any other value, even false, counts as deleted.
bool hasDeletedAt(const Json& record) {
    const auto it = record.find("deletedAt");
    return it != record.end() && !it->is_null() &&
           !(it->is_string() && it->get_ref<const std::string&>().empty());
}

// A file that is missing, malformed or not a JSON object gives nullopt, which the import treats as
// no local copy.
std::optional<Json> readRecord(const std::string& path) {
    const auto text = library::fsReadText(path);
    auto record = text ? json::parse(*text) : std::nullopt;
    if (!record || !record->is_object()) return std::nullopt;
    return record;
}

// "2025-03-04T05-06-07-089Z": the time as a file-name part.
std::string conflictStamp() {
    std::string stamp = timestamp::now();
    std::replace(stamp.begin(), stamp.end(), ':', '-');
    std::replace(stamp.begin(), stamp.end(), '.', '-');
    return stamp;
}

// Shared by the preview and the real import, so both answers carry the same four count keys.
struct ImportCounts {
    int pages = 0;
    int trash = 0;
    int groups = 0;
    int media = 0;
    Json toJson() const {
        return Json{
            {"pageCount", pages}, {"trashCount", trash}, {"groupCount", groups}, {"mediaCount", media}};
    }
};

void importGroups(const library::LibraryContext& library, const Json& imported, ImportCounts& counts) {
    Json local = Json::array();
    try {
        local = library::readGroups(library);
    } catch (const std::exception&) {
    }
    for (const Json& group : imported) {
        const auto id = group.is_object() ? textField(group, "id") : std::nullopt;
        if (!id) continue;
        // A group with a known id is replaced in its place, which keeps the local order, and a new
        // one goes to the end. Local groups that the file does not name stay.
        auto same = std::find_if(local.begin(), local.end(),
                                 [&](const Json& g) { return g.is_object() && textField(g, "id") == id; });
        if (same != local.end())
            *same = group;
        else
            local.push_back(group);
        ++counts.groups;
    }
    library::writeGroups(library, local);
}

void importEntries(const library::LibraryContext& library, const ZipFileReader& zip, ImportCounts& counts) {
    const std::string pages = library.path + "/" + StoragePaths::pages;
    const std::string trash = library.path + "/" + StoragePaths::trash;
    const std::string stamp = conflictStamp();
    for (size_t i = 0; i < zip.entries().size(); ++i) {
        const ZipEntry& entry = zip.entries()[i];
        if (entry.directory || entryFolder(entry.name).empty()) continue;
        std::string error;
        const auto record = json::parse(zip.read(i, kMaxRecordBytes), &error);
        // Malformed JSON ends the whole import, while valid JSON without a text id is passed over.
        if (!record) throw LocalBackupFormatError(entry.name + ": " + error);
        const auto id = record->is_object() ? textField(*record, "id") : std::nullopt;
        if (!id) continue;
        // The id comes from inside the record and becomes a file name, so the earlier check of
        // archive names does not cover it.
        if (!isPlainFileName(*id) || !isPlainFileName(*id + ".json")) {
            log::line("[backup]", "skipped an entry whose id is not a file name");
            continue;
        }
        // The record decides where it goes, not its archive folder: an entry "pages/x.json" with
        // id "abc" and a deletedAt time is written to trash/abc.json.
        const bool toTrash = hasDeletedAt(*record);
        const std::string target = (toTrash ? trash : pages) + "/" + *id + ".json";
        const std::string other = (toTrash ? pages : trash) + "/" + *id + ".json";
        // A local copy edited after the file was made is kept, not lost.
        for (const std::string& local : {target, other}) {
            const auto localRecord = readRecord(local);
            if (!localRecord) continue;
            const auto localAt = textField(*localRecord, "updatedAt");
            // The times are compared as text, which orders them correctly as long as they share
            // one ISO format. Equal times make no conflict copy. An imported record without a time
            // counts as "", so a local copy with a time is kept.
            if (localAt && *localAt > textField(*record, "updatedAt").value_or("")) {
                library::fsWriteText(library.path + "/" + kConflictsDir + "/" + *id + "-" + stamp + ".json",
                                     json::toText(*localRecord));
                break;
            }
        }
        library::fsWriteText(target, json::toText(*record));
        // Without this, an entry that was live here and deleted in the backup would sit in both
        // pages and trash.
        library::fsRemove(other);
        ++(toTrash ? counts.trash : counts.pages);
    }
}

void importMedia(const library::LibraryContext& library, const ZipFileReader& zip, ImportCounts& counts) {
    const std::string media = library.path + "/" + StoragePaths::media;
    for (size_t i = 0; i < zip.entries().size(); ++i) {
        const ZipEntry& entry = zip.entries()[i];
        if (entry.directory) continue;
        const std::string name = mediaName(entry.name);
        // An image already in the library is neither replaced nor counted, so mediaCount can be
        // lower than the preview said.
        if (name.empty() || library::fsExists(media + "/" + name)) continue;
        library::ensureDir(media);
        streamToFile(zip, i, media + "/" + name);
        ++counts.media;
    }
}

} // namespace

// Counts the lead bytes of the UTF-8 text and skips the continuation bytes. A lead byte from 0xF0
// up starts a four-byte character, which needs two UTF-16 units: a letter, a Chinese character and
// an emoji are 1 + 3 + 4 bytes but 1 + 1 + 2 = 4 units.
size_t utf16Length(const std::string& text) {
    size_t units = 0;
    for (const unsigned char c : text) {
        if ((c & 0xC0) == 0x80) continue;
        units += c >= 0xF0 ? 2 : 1;
    }
    return units;
}

Json exportLocalBackup(const library::LibraryContext& library, const std::string& password,
                       const std::string& userId, const std::string& outPath,
                       const BackupProgress& progress) {
    if (password.empty()) throw LocalBackupFormatError("本地备份密码不能为空");
    if (utf16Length(password) < 8) throw LocalBackupFormatError("本地备份密码至少 8 个字符");
    checkExportPath(outPath);

    report(progress, "packing");
    TempFile inner(outPath + ".inner-" + newId() + ".tmp");
    int pageCount = 0;
    int groupCount = 0;
    std::string libraryId;
    {
        // Held from reading the manifest until the archive is finished, so the packed files belong
        // together. Sealing needs just the inner zip and runs after the lock is released.
        auto lock = library::lockLibrary(library.path);
        Json manifest = library::loadManifest(library);
        libraryId = manifest.value("libraryId", std::string());
        // Changes the copy that goes into the archive; the library's own manifest is not written.
        manifest["source"] = "local-export";
        ZipFileWriter zip(inner.path());
        zip.addText(StoragePaths::manifest, json::toText(manifest));
        for (const char* folder : {StoragePaths::pages, StoragePaths::trash}) {
            const std::string dir = library.path + "/" + folder;
            for (const auto& name : library::fsListFiles(dir)) {
                if (!isJsonName(name) || !isRegularFile(dir + "/" + name)) continue;
                zip.addFile(std::string(folder) + "/" + name, dir + "/" + name);
                // Recycle-bin entries are counted here too, unlike in the import, which reports
                // them as trashCount.
                ++pageCount;
            }
        }
        const std::string groups = library.path + "/" + StoragePaths::groups;
        if (isRegularFile(groups)) {
            zip.addFile(StoragePaths::groups, groups);
            groupCount = groupCountOf(library);
        }
        const std::string media = library.path + "/" + StoragePaths::media;
        for (const auto& name : library::fsListFiles(media))
            if (isRegularFile(media + "/" + name))
                zip.addFile(std::string(StoragePaths::media) + "/" + name, media + "/" + name);
        // The files are read while the archive is written: the lock spans it.
        zip.finish();
    }
    ::chmod(inner.path().c_str(), 0600);

    report(progress, "encrypting");
    sealLocalBackup(inner.path(), outPath, password, libraryId, userId, "desktop");
    report(progress, "done");
    return Json{{"pageCount", pageCount}, {"groupCount", groupCount}};
}

Json importLocalBackup(const library::LibraryContext& library, const std::string& path,
                       const std::string& password, bool replace, const BackupProgress& progress) {
    if (password.empty()) throw LocalBackupFormatError("请输入导出时用的本地备份密码");
    if (path.empty() || path.front() != '/') throw InvalidArgument("备份文件必须是完整路径");
    if (!isRegularFile(path))
        throw LocalBackupFormatError("文件不是有效的 zip 压缩包,不是 Brimvale 本地备份文件");

    report(progress, "decrypting");
    const std::string innerPath =
        (std::filesystem::temp_directory_path() / ("brimvale-import-" + newId() + ".zip")).string();
    TempFile inner(innerPath);
    const OpenedBackup opened = openLocalBackup(path, password, innerPath);
    auto zip = ZipFileReader::open(innerPath);
    if (!zip) throw LocalBackupDecryptError();
    // Comes before the preview branch, so a file with a bad name is refused even when nothing
    // would be written.
    refuseUnsafeNames(*zip);
    const auto groups = parseGroups(*zip);

    if (!replace) {
        // The preview sorts entries by archive folder without reading them, while the import goes
        // by id and deletedAt. An entry in pages/ that has a deletedAt time is a page here and
        // trash there.
        ImportCounts held;
        for (const ZipEntry& entry : zip->entries()) {
            if (entry.directory) continue;
            const std::string folder = entryFolder(entry.name);
            if (folder == StoragePaths::pages) ++held.pages;
            if (folder == StoragePaths::trash) ++held.trash;
            if (!mediaName(entry.name).empty()) ++held.media;
        }
        if (groups) held.groups = static_cast<int>(groups->size());
        Json answer = held.toJson();
        const auto createdAt = textField(opened.metadata, "createdAt");
        answer["createdAt"] = createdAt ? Json(*createdAt) : Json(nullptr);
        // The command handler looks for this key to tell a preview from an import that changed
        // pages.
        answer["preview"] = true;
        report(progress, "done");
        return answer;
    }

    report(progress, "writing");
    ImportCounts counts;
    // A failed import is taken back whole when the lock goes (see LibraryLock).
    auto lock = library::lockLibrary(library.path);
    if (groups) importGroups(library, *groups, counts);
    importEntries(library, *zip, counts);
    importMedia(library, *zip, counts);
    // Images alone do not lead to a recount.
    if (counts.pages || counts.trash || counts.groups) library::recountManifest(library);
    report(progress, "done");
    return counts.toJson();
}

} // namespace brimvale::backup
