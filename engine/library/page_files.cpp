// SPDX-License-Identifier: MIT
#include "library/page_files.h"

#include "library/file_layer.h"
#include "library/storage_paths.h"
#include "support/errors.h"
#include "support/event_bus.h"
#include "support/ids.h"
#include "support/log.h"

namespace brimvale::library {

using json::Json;

// Maps page ids to record paths and gives the other library code tolerant access to JSON records.
// An id must pass the plain-name check before it becomes part of a path, and writing a page goes
// through that check too. The field readers treat null, a missing key and a non-object alike, and
// the version and folder choices build on them.
std::string pageFilePath(const LibraryContext& library, const char* folder, const std::string& id) {
    if (!isPlainFileName(id)) {
        log::line("[library]", "refused a page id that is not a plain file name");
        throw InvalidArgument("Invalid page id: " + id);
    }
    return library.path + "/" + folder + "/" + id + ".json";
}

// Missing, unreadable, unparsable and non-object records all give nullopt, so a caller cannot tell
// them apart.
std::optional<Json> readPageFile(const std::string& path) {
    std::optional<std::string> text;
    try {
        text = fsReadText(path);
    } catch (const IoError&) {
        return std::nullopt; // unreadable records are skipped like unparsable ones
    }
    if (!text) return std::nullopt;
    auto record = json::parse(*text);
    if (!record || !record->is_object()) return std::nullopt;
    return record;
}

void writePageToItsFolder(const LibraryContext& library, const Json& page) {
    // A null deletedAt counts as live. A copy in the other folder is not removed; that is left to
    // the caller.
    const char* folder = jsonField(page, "deletedAt") ? StoragePaths::trash : StoragePaths::pages;
    fsWriteText(pageFilePath(library, folder, jsonString(page, "id")), json::toText(page));
}

void emitPagesChanged(const LibraryContext& library, const char* reason,
                      const std::optional<std::string>& pageId) {
    if (!library.events) return;
    Json detail = Json::object();
    detail["reason"] = reason;
    if (pageId) detail["pageId"] = *pageId;
    library.events->emit("pages-changed", detail);
}

// The pointer leads into object and lasts only as long as that value does.
const Json* jsonField(const Json& object, const char* key) {
    if (!object.is_object()) return nullptr;
    const auto it = object.find(key);
    return it == object.end() || it->is_null() ? nullptr : &*it;
}

std::string jsonString(const Json& object, const char* key) {
    const Json* value = jsonField(object, key);
    return value && value->is_string() ? value->get<std::string>() : std::string();
}

// A record without a numeric version counts as version 1, so its next is 2. Integers stay
// integers: 2 gives 3.
Json nextVersion(const Json& record) {
    const Json* version = jsonField(record, "version");
    if (version && version->is_number_integer()) return version->get<long long>() + 1;
    if (version && version->is_number()) return version->get<double>() + 1;
    return 2;
}

} // namespace brimvale::library
