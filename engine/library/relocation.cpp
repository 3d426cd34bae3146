// SPDX-License-Identifier: MIT
#include "library/relocation.h"

#include "core/keychain_client.h"
#include "core/settings_store.h"
#include "library/file_layer.h"
#include "library/change_journal.h"
#include "library/library_lock.h"
#include "library/listing_index.h"
#include "library/manifest.h"
#include "library/storage_paths.h"
#include "support/errors.h"
#include "support/kv_store.h"
#include "support/log.h"
#include "support/timestamp.h"

#include <sys/stat.h>

#include <filesystem>
#include <vector>

namespace brimvale::library {

using json::Json;
namespace fs = std::filesystem;

namespace {

// Moves a library to a folder the user picked, and wipes an account's local copy. A relocation
// checks the target, copies under the old library's lock, compares record counts, and only then
// changes the library path setting. Until that change the old library stays in force and a failure
// clears the target again; after it, trouble with the old files is only logged. The wipe shares
// removeLibraryFiles with the relocation, so both treat a folder the user chose by the same fixed
// list of names.
constexpr const char* kWriteTestName = ".brimvale-write-test";
constexpr const char* kConflictsDir = "conflicts";
// Folders copied file by file: entry records as text, the rest as bytes.
// The library's own top-level files: a wipe removes these and nothing else of
// a folder the user chose.
constexpr const char* kLibraryFiles[] = {StoragePaths::manifest,   StoragePaths::groups,
                                         StoragePaths::tombstones, ".sync-state.json",
                                         ".sync-push.json",        ".sync-media-pending.json",
                                         kListingCacheName};
constexpr const char* kCopiedFolders[] = {StoragePaths::pages, StoragePaths::trash, StoragePaths::media,
                                          kConflictsDir};

class RelocationError : public Error {
  public:
    explicit RelocationError(const std::string& message) : Error("RelocationError", message) {}
};

// Uses lstat, so a symbolic link counts as neither a regular file nor a directory here. Links are
// therefore left out of the copy plan instead of being followed.
bool isRegularFile(const std::string& path) {
    struct stat info {};
    return ::lstat(path.c_str(), &info) == 0 && S_ISREG(info.st_mode);
}

bool isDirectory(const std::string& path) {
    struct stat info {};
    return ::lstat(path.c_str(), &info) == 0 && S_ISDIR(info.st_mode);
}

// Makes two spellings of a path comparable. The weakly canonical form also works for a target that
// does not exist yet, and on an error the path is used as given. Trailing slashes go, so "/a/lib/"
// equals "/a/lib", while the size check keeps "/" itself.
std::string resolved(const std::string& path) {
    std::error_code ec;
    std::string out = fs::weakly_canonical(path, ec).string();
    if (ec) out = path;
    while (out.size() > 1 && out.back() == '/')
        out.pop_back();
    return out;
}

size_t countJson(const std::string& dir) {
    size_t count = 0;
    for (const auto& name : fsListFiles(dir))
        if (isJsonName(name)) ++count;
    return count;
}

// Reads a count through double, so 9 and 9.0 both give 9. A missing or non-numeric value gives 0,
// which passes the page check in relocateLibrary only when the old library has no page records.
long long counter(const Json& manifest, const char* key) {
    const auto it = manifest.find(key);
    return it != manifest.end() && it->is_number() ? static_cast<long long>(it->get<double>()) : 0;
}

// One planned file with full paths on both ends; asText chooses between reading and rewriting the
// text and a plain byte copy.
struct CopyItem {
    std::string from;
    std::string to;
    bool asText;
};

// What the copy carries over: every top-level ".json" file (manifest,
// groups, deletion records, the sync files) and the files of the folders.
std::vector<CopyItem> plannedCopies(const std::string& oldPath, const std::string& target) {
    std::vector<CopyItem> items;
    for (const auto& name : fsListFiles(oldPath))
        if (isJsonName(name) && isRegularFile(oldPath + "/" + name))
            items.push_back({oldPath + "/" + name, target + "/" + name, true});
    for (const char* folder : kCopiedFolders) {
        const std::string from = oldPath + "/" + folder;
        if (!isDirectory(from)) continue;
        // This compares pointers, not characters. It holds because the entries of kCopiedFolders
        // are these same constants; a folder name built at run time would not match.
        const bool records = folder == StoragePaths::pages || folder == StoragePaths::trash;
        for (const auto& name : fsListFiles(from)) {
            // Pages and trash contribute only .json names, while media and conflicts contribute
            // any regular file.
            if (!isRegularFile(from + "/" + name) || (records && !isJsonName(name))) continue;
            items.push_back({from + "/" + name, target + "/" + folder + "/" + name, records});
        }
    }
    return items;
}

size_t copyLibrary(const std::string& oldPath, const std::string& target,
                   const RelocationProgress& progress) {
    ensureDir(target);
    // The folders must exist before the loop, since copy_file does not create parent directories.
    // An empty folder is carried over this way too.
    for (const char* folder : kCopiedFolders)
        if (isDirectory(oldPath + "/" + folder)) ensureDir(target + "/" + folder);
    // The plan is complete before the first write, so the total given to progress stays fixed.
    const auto items = plannedCopies(oldPath, target);
    size_t copied = 0;
    for (size_t i = 0; i < items.size(); ++i) {
        const CopyItem& item = items[i];
        if (item.asText) {
            const auto text = fsReadText(item.from);
            // An unreadable text is neither counted nor reported. For a page or trash record the
            // gap then shows up in the count comparison of relocateLibrary.
            if (!text) continue;
            fsWriteText(item.to, *text);
        } else {
            std::error_code ec;
            fs::copy_file(item.from, item.to, fs::copy_options::overwrite_existing, ec);
            // The error code form does not throw by itself, so the failure is raised here to stop
            // the copy and start the rollback.
            if (ec) throw IoError(item.from + ": " + ec.message());
        }
        ++copied;
        // Reports the position in the plan, not the copied count. An exception from the callback
        // leaves copyLibrary like a copy error and is rolled back the same way.
        if (progress) progress(i + 1, items.size());
    }
    return copied;
}

// Removes what the relocation made: the target folder when it made it,
// else only the folder's contents (it was empty before).
void removePartialCopy(const std::string& target, bool createdTarget) {
    // This runs while another failure is being handled, so its own exceptions are logged; letting
    // one out would hide the original cause.
    try {
        if (createdTarget) {
            fsRemoveTree(target);
            return;
        }
        for (const auto& name : fsListFiles(target)) {
            std::error_code ec;
            fs::remove_all(target + "/" + name, ec);
        }
    } catch (const std::exception& e) {
        log::line("[library]", std::string("relocation: cleaning the partial copy failed: ") + e.what());
    }
}

void writeTest(const std::string& target) {
    const std::string probe = target + "/" + kWriteTestName;
    try {
        fsWriteText(probe, "ok");
        // The probe goes again inside the same try, so a folder that accepts the file but refuses
        // its removal also counts as unwritable.
        fsRemove(probe);
    } catch (const std::exception&) {
        throw RelocationError("目标目录不可写： " + target);
    }
}

} // namespace

void removeLibraryFiles(const std::string& libraryPath) {
    const UndoPause final;
    for (const char* name : kLibraryFiles)
        fsRemove(libraryPath + "/" + name);
    // A folder that is absent or is a symbolic link fails this test and is passed over.
    for (const char* folder : kCopiedFolders)
        if (isDirectory(libraryPath + "/" + folder)) fsRemoveTree(libraryPath + "/" + folder);
    // The folder itself only when nothing of the user's is left in it.
    std::error_code ec;
    if (fs::is_empty(libraryPath, ec) && !ec) fs::remove(libraryPath, ec);
}

Json relocateLibrary(const RelocationRequest& request, LibraryLocation& location,
                     core::SettingsStore& settings, const PickedPaths& picked,
                     const RelocationProgress& progress) {
    // The picked folder passes the door before anything is made inside it.
    acceptLibraryPath(request.pickedParent, location, picked);
    const std::string target = normalizeLibraryDir(request.pickedParent);
    const std::string oldPath = request.oldPath;
    if (!oldPath.empty()) {
        const std::string from = resolved(oldPath);
        const std::string to = resolved(target);
        // The prefix test includes the slash: with "/a/lib" as the old library,
        // "/a/lib/pages/library" is refused but "/a/lib2" is not. Copying into the source would
        // put the new library in a folder that is removed at the end.
        if (to == from || to.rfind(from + "/", 0) == 0)
            throw RelocationError("目标目录是当前档案库本身或位于其中： " + target);
    }
    // Must be recorded before ensureDir, because afterwards a new folder and an empty one of the
    // user's look the same. It decides whether a rollback deletes the folder or just its contents.
    const bool createdTarget = !fsExists(target);
    if (!createdTarget && (!isDirectory(target) || !fsListFiles(target).empty()))
        throw RelocationError("目标目录不是空的，请选择一个空文件夹： " + target);
    try {
        ensureDir(target);
    } catch (const std::exception&) {
        throw RelocationError("目标目录不可写： " + target);
    }
    try {
        writeTest(target);
    } catch (...) {
        if (createdTarget) removePartialCopy(target, true);
        throw;
    }
    const auto accepted = acceptLibraryPath(target, location, picked);
    const LibraryContext targetLibrary{target, location.getUserIdHint().value_or(""), nullptr};

    // With no old library there is nothing to lock, copy or compare. The manifest is loaded before
    // the setting changes, so a failure there leaves the setting alone.
    if (oldPath.empty()) {
        loadManifest(targetLibrary);
        settings.setLibraryPath(accepted);
        location.initCachedLibraryPath();
        return Json{{"fileCount", 0}, {"newPath", target}};
    }

    // Writers of the old library wait here until the switch, so nothing they
    // write is left behind in the old folder.
    auto lock = lockLibrary(oldPath);
    size_t fileCount = 0;
    try {
        if (fsExists(oldPath)) fileCount = copyLibrary(oldPath, target, progress);
    } catch (const std::exception& e) {
        removePartialCopy(target, createdTarget);
        const std::string cause = e.what();
        throw RelocationError("迁移拷贝失败： " + (cause.empty() ? std::string("迁移失败") : cause) +
                              "。已清理半成品，原库未动。");
    }

    const size_t oldPages = countJson(oldPath + "/" + StoragePaths::pages);
    const size_t oldTrash = countJson(oldPath + "/" + StoragePaths::trash);
    const size_t newPages = countJson(target + "/" + StoragePaths::pages);
    const size_t newTrash = countJson(target + "/" + StoragePaths::trash);
    Json manifest;
    try {
        manifest = loadManifest(targetLibrary);
    } catch (const std::exception& e) {
        removePartialCopy(target, createdTarget);
        throw RelocationError(std::string("迁移拷贝失败： ") + e.what() + "。已清理半成品，原库未动。");
    }
    const long long manifestPages = counter(manifest, "pageCount");
    // Three checks must hold: equal page counts, equal trash counts, and a manifest that agrees
    // with the old page count. With 9 pages on both sides and a pageCount of 10, the last one
    // fails and the copy is removed.
    if (oldPages != newPages || oldTrash != newTrash || manifestPages != static_cast<long long>(oldPages)) {
        removePartialCopy(target, createdTarget);
        throw RelocationError("迁移校验失败：源 pages " + std::to_string(oldPages) + "/trash " +
                              std::to_string(oldTrash) + ",目标 pages " + std::to_string(newPages) +
                              "/trash " + std::to_string(newTrash) + ",目标 manifest.pageCount " +
                              std::to_string(manifestPages) + "。已回滚。");
    }

    manifest["updatedAt"] = timestamp::now();
    try {
        writeManifest(targetLibrary, manifest);
        // The switch comes last in this block, so a manifest that cannot be written leaves the
        // setting on the old library.
        settings.setLibraryPath(accepted);
    } catch (const std::exception& e) {
        removePartialCopy(target, createdTarget);
        throw RelocationError(std::string("迁移失败：") + e.what());
    }
    location.initCachedLibraryPath();
    try {
        // What was copied goes from the old folder; anything else stays.
        for (const auto& name : fsListFiles(oldPath))
            if (isJsonName(name) && isRegularFile(oldPath + "/" + name) && fsExists(target + "/" + name))
                fsRemove(oldPath + "/" + name);
        // Runs after the loop above, which also takes top-level .json files outside the fixed
        // list, provided the target has a file of that name.
        removeLibraryFiles(oldPath);
    } catch (const std::exception& e) {
        // The new library is already in use by now, so leftovers in the old folder do not make the
        // relocation fail.
        log::line("[library]", std::string("relocation: the old library could not be removed: ") + e.what());
    }
    return Json{{"fileCount", fileCount}, {"newPath", target}};
}

void wipeLocalAccountData(const WipeTargets& targets, LibraryLocation& location, KvStore& kv,
                          core::KeychainClient& keychain) {
    // Declared outside the try because the account folder step compares against it. Each step has
    // its own try, so a failure in one does not keep the next from running.
    std::string libraryPath;
    try {
        libraryPath = location.getLibraryPath();
        const bool isDefault = resolved(libraryPath) == resolved(location.defaultLibraryPath());
        if (libraryPath != kNoAccountLibraryPath) {
            auto lock = lockLibrary(libraryPath);
            // The default folder goes as a whole; at a custom location only the library's own
            // names go.
            if (isDefault)
                fsRemoveTree(libraryPath);
            else
                removeLibraryFiles(libraryPath);
        }
    } catch (const std::exception& e) {
        log::line("[wipe]", std::string("active library: ") + e.what());
    }
    try {
        const std::string accountDir = targets.dataDir + "/accounts/" + targets.accountId;
        location.accountLibraryPath(targets.accountId); // refuses an id that is not a file name
        // If the account folder is itself the active library, the step above has already settled
        // what may be removed from it.
        if (resolved(accountDir) != resolved(libraryPath)) fsRemoveTree(accountDir);
    } catch (const std::exception& e) {
        log::line("[wipe]", std::string("account dir: ") + e.what());
    }
    try {
        kv.remove("brimvale.settings." + targets.accountId);
    } catch (const std::exception&) {
    }
    try {
        keychain.clearWrappedKey();
    } catch (const std::exception&) {
    }
}

} // namespace brimvale::library
