// SPDX-License-Identifier: MIT
#include "library/library_files.h"

#include "library/file_layer.h"
#include "library/library_lock.h"
#include "library/storage_paths.h"
#include "support/errors.h"

#include <algorithm>
#include <map>

namespace brimvale::library {

using json::Json;

namespace {

// Reads and writes the library's two list files, the groups and the tombstones, each an object
// with schemaVersion 1 around an array. A missing file reads as an empty list in both cases, but
// damaged content makes readGroups throw while readTombstones treats it as empty. Writers take the
// library lock; the readers do not, so a caller that reads, changes and writes back must hold the
// lock across all three steps, as recordTombstones does.
std::string groupsPath(const LibraryContext& library) {
    return library.path + "/" + StoragePaths::groups;
}
std::string tombstonesPath(const LibraryContext& library) {
    return library.path + "/" + StoragePaths::tombstones;
}

// A value as JavaScript joins it into a string: text as it is, arrays
// joined with commas, objects as "[object Object]".
std::string joinedText(const Json& value) {
    if (value.is_string()) return value.get<std::string>();
    if (value.is_object()) return "[object Object]";
    if (value.is_array()) {
        std::string out;
        for (size_t i = 0; i < value.size(); ++i) {
            if (i > 0) out += ',';
            // A null element adds nothing between its commas: [1,null,2] gives "1,,2", and a
            // nested [1,[2,3]] gives "1,2,3".
            if (!value[i].is_null()) out += joinedText(value[i]);
        }
        return out;
    }
    return json::toCompactText(value);
}

} // namespace

Json readGroups(const LibraryContext& library) {
    const auto text = fsReadText(groupsPath(library));
    if (!text) return Json::array();
    // The reasons thrown inside are caught below and leave as one IoError naming the file. The
    // read itself stands outside, so its own errors pass unchanged.
    try {
        const auto parsed = json::parse(*text);
        if (!parsed || !parsed->is_object()) throw std::runtime_error("not a JSON object");
        const auto version = parsed->find("schemaVersion");
        // Compared as a number, so 1.0 is accepted and the string "1" is not.
        if (version == parsed->end() || !version->is_number() || version->get<double>() != 1)
            throw std::runtime_error(
                "Unsupported groups.json schemaVersion: " +
                (version == parsed->end() ? std::string("undefined") : joinedText(*version)));
        const auto groups = parsed->find("groups");
        if (groups == parsed->end() || !groups->is_array())
            throw std::runtime_error("groups is not an array");
        return *groups;
    } catch (const std::exception& error) {
        throw IoError(std::string("Failed to parse groups.json: ") + error.what());
    }
}

void writeGroups(const LibraryContext& library, const Json& groups) {
    auto lock = lockLibrary(library.path);
    Json file = Json::object();
    file["schemaVersion"] = 1;
    // Anything but an array is written as an empty list, which keeps the file readable for
    // readGroups.
    file["groups"] = groups.is_array() ? groups : Json::array();
    fsWriteText(groupsPath(library), json::toText(file));
}

std::vector<Tombstone> readTombstones(const LibraryContext& library) {
    std::vector<Tombstone> out;
    // Missing reads as empty; a file that cannot be read fails (IoError)
    // rather than being replaced at the next purge.
    const std::optional<std::string> text = fsReadText(tombstonesPath(library));
    if (!text) return out;
    const auto parsed = json::parse(*text);
    if (!parsed || !parsed->is_object()) return out;
    const auto version = parsed->find("schemaVersion");
    if (version == parsed->end() || !version->is_number() || version->get<double>() != 1) return out;
    const auto list = parsed->find("tombstones");
    if (list == parsed->end() || !list->is_array()) return out;
    // Items that Tombstone::fromJson does not accept are left out without failing the rest.
    for (const auto& item : *list)
        if (auto tombstone = Tombstone::fromJson(item)) out.push_back(std::move(*tombstone));
    return out;
}

void writeTombstones(const LibraryContext& library, std::vector<Tombstone> tombstones) {
    auto lock = lockLibrary(library.path);
    // Sorting by id makes the file's text independent of the order in which the tombstones were
    // passed.
    std::stable_sort(tombstones.begin(), tombstones.end(),
                     [](const Tombstone& a, const Tombstone& b) { return a.id < b.id; });
    Json list = Json::array();
    for (const auto& t : tombstones)
        list.push_back(t.toJson());
    Json file = Json::object();
    file["schemaVersion"] = 1;
    file["tombstones"] = std::move(list);
    fsWriteText(tombstonesPath(library), json::toText(file));
}

// Merges new tombstones into the file, one for each id, and returns whether the file was written.
bool recordTombstones(const LibraryContext& library, const std::vector<Tombstone>& added) {
    if (added.empty()) return false;
    // Held from the read to the write, so no other holder can change the file in between.
    // writeTombstones locks again, so the lock must allow that within one thread.
    auto lock = lockLibrary(library.path);
    const auto existing = readTombstones(library);
    std::map<std::string, Tombstone> merged;
    for (const auto& t : existing)
        merged[t.id] = t;
    for (const auto& t : added) {
        const auto it = merged.find(t.id);
        // The later deletion wins; with equal times the stored tombstone stays.
        if (it == merged.end() || t.deletedAt > it->second.deletedAt) merged[t.id] = t;
    }
    // A repeated id in the file makes merged smaller than existing, which counts as a change and
    // rewrites the file without the repeat.
    bool same = merged.size() == existing.size();
    for (size_t i = 0; same && i < existing.size(); ++i) {
        const auto it = merged.find(existing[i].id);
        same = it != merged.end() && it->second.deletedAt == existing[i].deletedAt &&
               it->second.kind == existing[i].kind;
    }
    if (same) return false;
    std::vector<Tombstone> list;
    list.reserve(merged.size());
    for (auto& [id, t] : merged)
        list.push_back(std::move(t));
    writeTombstones(library, std::move(list));
    return true;
}

} // namespace brimvale::library
