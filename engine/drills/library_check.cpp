// SPDX-License-Identifier: MIT
#include "drills/library_check.h"

#include "library/change_journal.h"
#include "library/entry_store.h"
#include "library/file_layer.h"
#include "library/manifest.h"
#include "library/storage_paths.h"
#include "support/json_text.h"

#include <filesystem>
#include <set>

namespace brimvale::drills {

namespace fs = std::filesystem;
using json::Json;

// Reads a library folder in two independent ways for the drills. One flattens the tree into a map
// from relative path to text, so that two states of a library compare with a plain ==. The other
// takes the ids from the record files first and then holds the page listing and the manifest
// against them, gathering each disagreement as a line of text rather than stopping at the first.
std::map<std::string, std::string> snapshotTree(const std::string& root) {
    std::map<std::string, std::string> tree;
    std::error_code ec;
    // The error_code forms end the walk instead of throwing, so a root that does not exist gives
    // an empty map.
    for (fs::recursive_directory_iterator it(root, ec), end; !ec && it != end; it.increment(ec)) {
        const std::string relative = fs::relative(it->path(), root).string();
        if (it->is_directory())
            tree[relative] = "<dir>";
        else
            tree[relative] = library::fsReadText(it->path().string()).value_or("<gone>");
    }
    return tree;
}

std::vector<std::string> checkLibrary(const std::string& libraryPath) {
    std::vector<std::string> problems;
    const library::LibraryContext library{libraryPath, "", nullptr};
    // Index 0 holds the live ids and index 1 those in the recycle bin, matching folders below.
    std::set<std::string> ids[2];
    const char* folders[2] = {library::StoragePaths::pages, library::StoragePaths::trash};
    for (int i = 0; i < 2; ++i) {
        const std::string dir = libraryPath + "/" + folders[i];
        for (const auto& name : library::fsListFiles(dir)) {
            if (library::isLeftoverName(name)) {
                problems.push_back("leftover " + std::string(folders[i]) + "/" + name);
                continue;
            }
            if (!library::isJsonName(name)) continue;
            const auto record = json::parse(library::fsReadText(dir + "/" + name).value_or(""));
            // Drops the five characters of ".json", so "m1.json" must hold the id "m1".
            const std::string id = name.substr(0, name.size() - 5);
            if (!record || !record->is_object() || record->value("id", "") != id)
                problems.push_back("unreadable record " + std::string(folders[i]) + "/" + name);
            // Added even when the record is unreadable, so that a broken file is not reported
            // again as an entry listed without a record.
            ids[i].insert(id);
        }
    }
    for (const auto& id : ids[0])
        if (ids[1].count(id)) problems.push_back("live and in the recycle bin: " + id);
    for (const auto& name : library::fsListFiles(libraryPath))
        if (library::isLeftoverName(name)) problems.push_back("leftover " + name);

    const Json listed = library::listPages(library);
    // Only a surplus counts: with three record files, four listed entries are a problem and two
    // are not.
    if (listed.size() > ids[0].size()) problems.push_back("more entries listed than record files");
    for (const Json& summary : listed)
        if (!ids[0].count(summary.value("id", "")))
            problems.push_back("listed without a record: " + summary.dump());

    const auto stored = json::parse(library::fsReadText(libraryPath + "/manifest.json").value_or(""));
    if (!stored || !stored->is_object()) {
        problems.push_back("no readable manifest");
        return problems;
    }
    const library::LibraryCounts counts = library::countLibrary(library);
    const auto expect = [&](const char* key, const Json& value) {
        // A key absent from the manifest reads as null. That matches trashOldestAt when the count
        // finds no oldest date, but a missing pageCount is reported as "pageCount is null".
        const Json actual = stored->contains(key) ? (*stored)[key] : Json();
        if (actual != value)
            problems.push_back(std::string(key) + " is " + actual.dump() + ", counted " + value.dump());
    };
    expect("pageCount", counts.pages);
    expect("trashCount", counts.trash);
    expect("groupCount", counts.groups);
    expect("trashOldestAt", counts.trashOldestAt ? Json(*counts.trashOldestAt) : Json());
    return problems;
}

} // namespace brimvale::drills
