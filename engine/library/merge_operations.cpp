// SPDX-License-Identifier: MIT
#include "library/merge_operations.h"

#include "library/entry_store.h"
#include "library/file_layer.h"
#include "library/key_points.h"
#include "library/library_lock.h"
#include "library/manifest.h"
#include "library/page_files.h"
#include "library/records.h"
#include "library/storage_paths.h"
#include "support/errors.h"
#include "support/http_client.h"
#include "support/ids.h"
#include "support/timestamp.h"
#include "support/utf8_text.h"

#include <algorithm>

namespace brimvale::library {

using json::Json;

namespace {

// Folds one entry into another and takes it out again, working on JSON records under the library
// lock. A merge writes a marked text block into the target, gives both records a link with the
// same relationId and moves the source to the trash folder. A split finds the pair through that
// id, cuts the block out by its markers, drops both links and relates the two entries. Both load
// the manifest before touching files, adjust its counters afterwards and announce the change once
// the lock is released.
constexpr const char* kSplitReason = "由合并关系拆出，两页共享同一主题";

std::string contentText(const Json& record) {
    const Json* content = jsonField(record, "content");
    return content ? jsonString(*content, "text") : std::string();
}

// Only the text is replaced; other members of an existing content object stay. Content that is
// missing or not an object becomes a new object first.
void setContentText(Json& record, const std::string& text) {
    if (!record["content"].is_object()) record["content"] = Json::object();
    record["content"]["text"] = text;
}

// Walks by code point because white space may take several bytes in UTF-8. keep is the byte offset
// just past the last visible character: "x  " gives 1 and so "x", and a text of white space alone
// gives 0 and so an empty string.
std::string trimEnd(const std::string& text) {
    size_t keep = 0;
    for (size_t pos = 0; pos < text.size();) {
        const char32_t cp = text::nextCodePoint(text, pos);
        if (!text::isJsWhiteSpace(cp)) keep = pos;
    }
    return text.substr(0, keep);
}

std::string trimBoth(const std::string& text) {
    const std::string end = trimEnd(text);
    size_t start = 0;
    for (size_t pos = 0; pos < end.size();) {
        const char32_t cp = text::nextCodePoint(end, pos);
        if (!text::isJsWhiteSpace(cp)) break;
        // Moves only after a white-space character, because pos has already passed the first
        // visible one when the loop breaks. For " \nx" start ends at 2.
        start = pos;
    }
    return end.substr(start);
}

// Inserts an empty array when the key is missing and replaces a value of another type, so even a
// search through this helper changes the record in memory. The reference points into page.
Json& arrayField(Json& page, const char* key) {
    Json& value = page[key];
    if (!value.is_array()) value = Json::array();
    return value;
}

// The link describes the other side of the merge. In the source's mergedInto, the fields named
// sourceId, sourceSlug and sourceTitle therefore hold the target's values.
Json mergeLink(const std::string& relationId, const Json& other, const std::string& mergedAt,
               const std::optional<std::string>& reason) {
    MergeLink link;
    link.relationId = relationId;
    link.sourceId = jsonString(other, "id");
    link.sourceSlug = jsonString(other, "slug");
    link.sourceTitle = jsonString(other, "title");
    link.mergedAt = mergedAt;
    link.reason = reason;
    return link.toJson();
}

// Leaves an empty array behind rather than removing the key. Links without a relationId are kept,
// unless the id asked for is itself empty.
void removeLink(Json& page, const char* key, const std::string& relationId) {
    Json& links = arrayField(page, key);
    Json kept = Json::array();
    for (auto& link : links)
        if (jsonString(link, "relationId") != relationId) kept.push_back(std::move(link));
    links = std::move(kept);
}

// Drops every "related" relation to `other` and adds a fresh one.
void relateAfterSplit(Json& page, const Json& other, double confidence) {
    Json& relations = arrayField(page, "outgoingRelations");
    const std::string otherId = jsonString(other, "id");
    // Relations of another type to the same entry are kept, and the new one goes to the end.
    Json kept = Json::array();
    for (auto& relation : relations)
        if (!(jsonString(relation, "targetId") == otherId &&
              jsonString(relation, "relationType") == "related"))
            kept.push_back(std::move(relation));
    OutgoingRelation relation;
    relation.id = newId();
    relation.targetId = otherId;
    relation.targetSlug = jsonString(other, "slug");
    relation.targetTitle = jsonString(other, "title");
    relation.relationType = "related";
    relation.confidence = confidence;
    relation.reason = kSplitReason;
    relation.status = "auto";
    relation.createdAt = timestamp::now();
    kept.push_back(relation.toJson());
    relations = std::move(kept);
}

} // namespace

std::string buildMergeBlock(const Json& source, const std::vector<std::string>& keyPoints,
                            const std::string& mergedAt) {
    const std::string sourceId = jsonString(source, "id");
    // The first ten characters are the date: "2025-03-01T08:15:30.123Z" becomes "2025/03/01".
    std::string date = mergedAt.substr(0, 10);
    std::replace(date.begin(), date.end(), '-', '/');
    // splitPageFromMerge searches for this marker and the closing one literally, so their wording
    // must be changed in both places, and blocks already stored keep the old form.
    std::string block = "--- BEGIN-MERGED-FROM: " + sourceId + " ---\n";
    block += "[合并来源] " + jsonString(source, "title") + "  ·  " + date + "\n";
    // Without key points a blank line stands in their place.
    if (keyPoints.empty()) block += "\n";
    for (size_t i = 0; i < keyPoints.size(); ++i)
        block += "  " + std::to_string(i + 1) + ". " + keyPoints[i] + "\n";
    block += "查看被合并的原文： /entry/" + http::percentEncode(jsonString(source, "slug"), "!*'()") + "\n";
    if (const std::string url = jsonString(source, "sourceUrl"); !url.empty())
        block += "原始来源： " + url + "\n";
    block += "--- END-MERGED-FROM: " + sourceId + " ---";
    return block;
}

MergeResult mergePageInto(const LibraryContext& library, const std::string& sourcePageId,
                          const std::string& targetPageId, const std::optional<std::string>& reason,
                          const MergeStageCallback& onStageChange) {
    if (sourcePageId == targetPageId) throw Error("Error", "不能合并到自己");
    // The stages are reported while the library lock is held, so a slow callback holds up others
    // waiting for it.
    const auto stage = [&](const char* name) {
        if (onStageChange) onStageChange(name);
    };
    // Building the paths also checks both ids: a bad one throws InvalidArgument before the lock is
    // taken or anything is written.
    const std::string sourceLive = pageFilePath(library, StoragePaths::pages, sourcePageId);
    const std::string sourceTrash = pageFilePath(library, StoragePaths::trash, sourcePageId);
    const std::string targetLive = pageFilePath(library, StoragePaths::pages, targetPageId);
    MergeResult result;
    {
        // The inner scope ends the lock before the change event is sent.
        auto lock = lockLibrary(library.path);
        stage("preparing");
        auto source = readPageById(library, sourcePageId);
        if (!source) throw Error("Error", "Source page not found: " + sourcePageId);
        auto target = readPageById(library, targetPageId);
        if (!target) throw Error("Error", "Target page not found: " + targetPageId);
        if (jsonField(*source, "deletedAt")) throw Error("Error", "Source page 已在 trash,无法合并");
        // The manifest must exist before files move, or a rebuild would count
        // the move and the delta would apply on top of it.
        loadManifest(library);

        stage("merging");
        const std::string mergedAt = timestamp::now();
        const std::string block =
            buildMergeBlock(*source, extractKeyPoints(contentText(*source), 5), mergedAt);
        // Trailing white space goes before the block is added, so "x  " becomes "x", a blank line
        // and the block. A target with nothing visible holds the block alone.
        const std::string base = trimEnd(contentText(*target));
        setContentText(*target, base.empty() ? block : base + "\n\n" + block);
        result.relationId = newId();
        arrayField(*target, "mergedFrom").push_back(mergeLink(result.relationId, *source, mergedAt, reason));
        (*target)["updatedAt"] = mergedAt;
        (*target)["version"] = nextVersion(*target);
        // The target is stored before the source moves, so a failed write here leaves the source
        // live and unchanged on disk.
        fsWriteText(targetLive, json::toText(*target));

        stage("archiving");
        arrayField(*source, "mergedInto").push_back(mergeLink(result.relationId, *target, mergedAt, reason));
        (*source)["version"] = nextVersion(*source);
        const std::string deletedAt = timestamp::now();
        (*source)["deletedAt"] = deletedAt;
        // Must be asked before the write below creates the file. A copy already in the folder is
        // overwritten, so trashCount then grows by 0 instead of 1.
        const bool trashExisted = fsExists(sourceTrash);
        // Writing the trash copy before removing the live one means a failure between the two
        // leaves two copies, not none.
        fsWriteText(sourceTrash, json::toText(*source));
        fsRemove(sourceLive);

        // The older of the stored date and this deletion is kept as trashOldestAt, and an empty
        // stored date gives way to the new one. The relation delta is 2 because each of the two
        // records gained a link.
        const std::string storedOldest = jsonString(loadManifest(library), "trashOldestAt");
        bumpManifest(
            library,
            {.pageDelta = -1,
             .trashDelta = trashExisted ? 0 : 1,
             .relationCountDelta = 2,
             .trashOldestAt = !storedOldest.empty() && storedOldest < deletedAt ? storedOldest : deletedAt});

        result.source = readTrashPageById(library, sourcePageId).value_or(*source);
        result.target = readPageById(library, targetPageId).value_or(*target);
    }
    emitPagesChanged(library, "merged", sourcePageId);
    return result;
}

SplitResult splitPageFromMerge(const LibraryContext& library, const std::string& relationId) {
    SplitResult result;
    std::string sourceId;
    {
        auto lock = lockLibrary(library.path);
        // main points into pages, so it is void once pages is assigned again, while link is a copy
        // and outlives that. This is why findMain runs again after the second read.
        Json pages;
        Json* main = nullptr;
        Json link;
        const auto findMain = [&] {
            main = nullptr;
            for (auto& page : pages) {
                for (const auto& item : arrayField(page, "mergedFrom"))
                    if (jsonString(item, "relationId") == relationId) {
                        main = &page;
                        link = item;
                        break;
                    }
                if (main) break;
            }
        };
        // The link names the source; read again with it to find both.
        pages = readPagesMentioning(library, {relationId});
        findMain();
        if (main) {
            pages = readPagesMentioning(library, {relationId, jsonString(link, "sourceId")});
            findMain();
        }
        if (!main) throw Error("Error", "找不到这条合并关系");
        sourceId = jsonString(link, "sourceId");
        Json* source = nullptr;
        for (auto& page : pages)
            if (jsonString(page, "id") == sourceId && &page != main) {
                source = &page;
                break;
            }
        if (!source) throw Error("Error", "找不到被合并的源 page");
        const std::string mainId = jsonString(*main, "id");
        const std::string sourceLive = pageFilePath(library, StoragePaths::pages, sourceId);
        const std::string sourceTrash = pageFilePath(library, StoragePaths::trash, sourceId);
        loadManifest(library);

        const std::string now = timestamp::now();
        // The source may already be live. Then there is no trash copy to remove and no page or
        // trash counter to move.
        const bool cameBack = jsonField(*source, "deletedAt") != nullptr;
        if (cameBack) {
            // Back as a new version, or a synced machine's older recycle-bin
            // copy would win and trash it again.
            source->erase("deletedAt");
            (*source)["updatedAt"] = now;
        }
        // Losing its link is a change that must travel even when the entry
        // was already live; its updatedAt stays, it was not edited.
        (*source)["version"] = nextVersion(*source);

        std::string text = contentText(*main);
        const std::string begin = "--- BEGIN-MERGED-FROM: " + sourceId + " ---";
        const std::string end = "--- END-MERGED-FROM: " + sourceId + " ---";
        const size_t from = text.find(begin);
        const size_t to = text.find(end);
        // With a marker missing or the two out of order, the text stays as it is and the split
        // still goes on. Text after the block survives: "x", the block and "y" leave "x" and "y"
        // with the blank lines between them.
        if (from != std::string::npos && to != std::string::npos && to > from)
            text = trimBoth(text.substr(0, from) + text.substr(to + end.size()));
        setContentText(*main, text);
        removeLink(*main, "mergedFrom", relationId);
        (*main)["updatedAt"] = now;
        (*main)["version"] = nextVersion(*main);

        removeLink(*source, "mergedInto", relationId);
        relateAfterSplit(*source, *main, 0.9);
        relateAfterSplit(*main, *source, 0.81);

        // The live copy is written before the trash copy is removed, so the entry is on disk
        // throughout.
        fsWriteText(sourceLive, json::toText(*source));
        if (cameBack) fsRemove(sourceTrash);
        // The main entry may itself be in the trash by now, so its deletedAt decides the folder.
        writePageToItsFolder(library, *main);

        // The oldest date is asked for after the source has left the trash, so its own date no
        // longer counts. relationCount is left alone, as it is a running total. An entry that was
        // already live needs only the new updatedAt, which empty deltas give.
        if (cameBack)
            bumpManifest(library,
                         {.pageDelta = 1, .trashDelta = -1, .trashOldestAt = oldestTrashDeletedAt(library)});
        else
            bumpManifest(library, {});

        result.source = readPageById(library, sourceId).value_or(*source);
        result.main = readPageById(library, mainId).value_or(*main);
    }
    emitPagesChanged(library, "updated", sourceId);
    return result;
}

} // namespace brimvale::library
