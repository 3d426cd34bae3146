// SPDX-License-Identifier: MIT
#include "library/relation_recall.h"

#include "library/entry_store.h"
#include "library/key_points.h"
#include "library/library_lock.h"
#include "library/page_files.h"
#include "library/page_types.h"
#include "library/relation_store.h"
#include "library/storage_paths.h"
#include "support/timestamp.h"

#include <algorithm>
#include <chrono>

namespace brimvale::library {

using json::Json;

namespace {

// Asks a language model for relations of one live entry and stores what it proposes. The work is
// two locked phases around an unlocked model call: the first checks the cooldown and gathers the
// input, the second reads the entry again, stamps lastRelationRecallAt and hands the suggestions
// to persistRelations. Time passes between the phases, so no record read in the first is written
// back in the second. A record that carries deletedAt counts as absent in both.
std::optional<Json> readLiveRecord(const LibraryContext& library, const std::string& id) {
    auto record = readPageFile(pageFilePath(library, StoragePaths::pages, id));
    if (!record || jsonField(*record, "deletedAt")) return std::nullopt;
    return record;
}

int autoRelationCount(const Json& record) {
    const Json* relations = jsonField(record, "outgoingRelations");
    if (!relations || !relations->is_array()) return 0;
    return static_cast<int>(std::count_if(relations->begin(), relations->end(),
                                          [](const Json& r) { return jsonString(r, "status") == "auto"; }));
}

std::string contentText(const Json& record) {
    const Json* content = jsonField(record, "content");
    return content ? jsonString(*content, "text") : std::string();
}

} // namespace

RelationRecallResult ensureRelationsForOrphan(const LibraryContext& library, const std::string& id,
                                              const AnalyzeRelationsWithExisting& analyze) {
    const auto startedAt = timestamp::Clock::now();
    const std::string started = timestamp::format(startedAt);
    Json newPage;
    Json candidates = Json::array();
    {
        auto lock = lockLibrary(library.path);
        const auto record = readLiveRecord(library, id);
        if (!record) return {};
        // An entry without a stamp is not held back. A stamp exactly five minutes old lets the
        // recall run; one of 4:59 does not.
        if (const auto last = timestamp::parse(jsonString(*record, "lastRelationRecallAt")))
            if (startedAt - *last < std::chrono::minutes(RELATION_RECALL_COOLDOWN_MINUTES)) return {};
        for (const auto& summary : listPages(library))
            if (jsonString(summary, "id") != id) candidates.push_back(summary);
        // Returns before any stamp is written, so a lone entry can be recalled as soon as another
        // one exists.
        if (candidates.empty()) return {};
        newPage = Json::object();
        newPage["title"] = jsonString(*record, "title");
        newPage["pageTypes"] = effectiveTypes(*record);
        const Json* tags = jsonField(*record, "tags");
        newPage["tags"] = tags && tags->is_array() ? *tags : Json::array();
        if (const std::string url = jsonString(*record, "sourceUrl"); !url.empty())
            newPage["sourceUrl"] = url;
        Json points = Json::array();
        for (auto& point : extractKeyPoints(contentText(*record), 8))
            points.push_back(std::move(point));
        newPage["keyPoints"] = std::move(points);
    }

    // The model call holds no lock.
    const Json answer = analyze ? analyze(newPage, candidates) : Json::array();
    const auto suggestions = proposedRelationsFromJson(answer);

    auto lock = lockLibrary(library.path);
    auto record = readLiveRecord(library, id);
    // Gone or deleted while the model was thinking: nothing to store.
    if (!record) return {true, 0};
    (*record)["lastRelationRecallAt"] = started;
    // Stamped before the suggestions are looked at, so an empty answer starts the cooldown too.
    // The stamp is the start time, not the time of the answer.
    writePageToItsFolder(library, *record);
    if (suggestions.empty()) return {true, 0};

    const int before = autoRelationCount(*record);
    // Title and slug come from the second read, so the inverses carry a title changed meanwhile.
    persistRelations(library,
                     {id, jsonString(*record, "title"), jsonString(*record, "slug"), suggestions, "llm"});
    const auto after = readPageFile(pageFilePath(library, StoragePaths::pages, id));
    if (!after) return {true, 0};
    // Pending relations do not count: proposals at 0.9 and 0.4 give 1. Proposing a stored "auto"
    // relation again with less confidence can lower the count, hence the floor at 0.
    return {true, std::max(0, autoRelationCount(*after) - before)};
}

} // namespace brimvale::library
