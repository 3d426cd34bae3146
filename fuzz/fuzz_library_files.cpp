// SPDX-License-Identifier: MIT
// groups.json and tombstones.json as found on disk (edited by hand, half
// synced, from another version): read, shown as a tree, and the deletion
// records read back the same after a write.
#include "fuzz_input.h"
#include "library/group_forest.h"
#include "library/group_store.h"
#include "library/library_files.h"
#include "library/storage_paths.h"
#include "support/errors.h"
#include "testing/temp_dir.h"

#include <cstdlib>
#include <fstream>

using namespace brimvale;

namespace {

void writeFile(const std::string& path, std::string_view bytes) {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
}

void readGroupsFile(const library::LibraryContext& library) {
    json::Json groupsJson;
    try {
        groupsJson = library::readGroups(library);
    } catch (const IoError&) {
        return; // a broken file is reported, never read as something else
    }
    const auto groups = library::groupsFromJson(groupsJson);
    const auto forest = library::buildForest(groups);
    (void)library::forestToJson(forest);
    for (const auto& group : groups) {
        (void)library::groupDepth(groups, group.id);
        (void)library::subtreeHeight(groups, group.id);
        (void)library::wouldCreateCycle(groups, group.id, group.parentId);
    }
}

void readTombstonesFile(const library::LibraryContext& library) {
    const auto tombstones = library::readTombstones(library);
    library::writeTombstones(library, tombstones);
    const auto again = library::readTombstones(library);
    if (again.size() != tombstones.size()) std::abort();
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, size_t size) {
    static const testing::TempDir dir;
    library::LibraryContext library;
    library.path = dir.path();
    writeFile(dir.file(library::StoragePaths::groups), fuzz::text(data, size));
    writeFile(dir.file(library::StoragePaths::tombstones), fuzz::text(data, size));
    readGroupsFile(library);
    readTombstonesFile(library);
    return 0;
}
