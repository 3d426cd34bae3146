// SPDX-License-Identifier: MIT
#include "library/page_record.h"

#include "content/plain_text.h"
#include "library/page_types.h"
#include "support/timestamp.h"

namespace brimvale::library {

using json::Json;

namespace {

// Turns stored page records of uncertain shape into full records and list items. normalizePage
// fills in defaults for a whole record, while pageSummary cuts one down to what a list shows; both
// read through small helpers that treat null like a missing key. A page whose text carries the
// merge marker gets its text rebuilt from the document: repairLegacyMergeText stores the result in
// the page, pageSummary uses it for the preview alone and leaves the record as it was.
constexpr const char* kLegacyMergeMarker = "<!-- BEGIN-MERGED-FROM:";

// Also returns nullptr when the value is not an object, so lookups can be chained into nested
// fields. The pointer refers into the object and lasts only as long as that entry does.
const Json* field(const Json& object, const char* key) {
    if (!object.is_object()) return nullptr;
    const auto it = object.find(key);
    return it == object.end() || it->is_null() ? nullptr : &*it;
}

// Does not check the type: a title stored as 5 stays 5. arrayOr is the stricter reader.
Json valueOr(const Json& object, const char* key, Json fallback) {
    const Json* value = field(object, key);
    return value ? *value : std::move(fallback);
}

// A value of another type counts as missing, so tags stored as "a" read as [].
Json arrayOr(const Json& object, const char* key) {
    const Json* value = field(object, key);
    return value && value->is_array() ? *value : Json::array();
}

std::string contentText(const Json& record) {
    const Json* content = field(record, "content");
    const Json* text = content ? field(*content, "text") : nullptr;
    return text && text->is_string() ? text->get<std::string>() : std::string();
}

} // namespace

Json normalizePage(const Json& raw) {
    const Json empty = Json::object();
    // Binds without a copy; the named empty object must outlive this reference.
    const Json& r = raw.is_object() ? raw : empty;
    // Read once, so a record lacking both dates gets the same createdAt and updatedAt.
    const std::string now = timestamp::now();
    Json page = Json::object();
    // Set to 2 whatever the record says. Keys not named in this function are not carried over.
    page["schemaVersion"] = 2;
    page["id"] = valueOr(r, "id", "");
    page["slug"] = valueOr(r, "slug", "");
    page["title"] = valueOr(r, "title", "");
    page["pageTypes"] = arrayOr(r, "pageTypes");
    const Json* content = field(r, "content");
    // An existing content object is kept whole, even if it lacks text or delta; the defaults
    // replace only a missing or non-object content.
    if (content && content->is_object()) {
        page["content"] = *content;
    } else {
        Json fresh = Json::object();
        // The nested pairs become objects, giving {"ops":[{"insert":"\n"}]}, a document of one
        // empty line.
        fresh["delta"] = Json{{"ops", Json::array({Json{{"insert", "\n"}}})}};
        fresh["text"] = "";
        page["content"] = std::move(fresh);
    }
    for (const char* key :
         {"tags", "related", "mergedFrom", "mergedInto", "outgoingRelations", "unresolvedRelations"})
        page[key] = arrayOr(r, key);
    page["groupId"] = valueOr(r, "groupId", nullptr);
    // Copied only when not null, so null and absent end up alike; groupId above is written as null
    // instead.
    if (const Json* sourceUrl = field(r, "sourceUrl")) page["sourceUrl"] = *sourceUrl;
    page["createdAt"] = valueOr(r, "createdAt", now);
    page["updatedAt"] = valueOr(r, "updatedAt", now);
    page["version"] = valueOr(r, "version", 1);
    if (const Json* deletedAt = field(r, "deletedAt")) page["deletedAt"] = *deletedAt;
    if (const Json* recall = field(r, "lastRelationRecallAt")) page["lastRelationRecallAt"] = *recall;
    return page;
}

bool hasLegacyMergeText(const Json& page) {
    return textHasLegacyMergeMarkers(contentText(page));
}

bool textHasLegacyMergeMarkers(std::string_view text) {
    return text.find(kLegacyMergeMarker) != std::string_view::npos;
}

// Example: the inserts "a", an embed object and "b\n" give "a b". The space keeps the words around
// an embed apart, and ops without an insert add nothing.
std::string documentTextWithEmbeds(const Json& document) {
    const Json* ops = field(document, "ops");
    if (!ops || !ops->is_array()) return "";
    std::string text;
    for (const auto& op : *ops) {
        const Json* insert = field(op, "insert");
        if (!insert) continue;
        if (insert->is_string())
            text += insert->get_ref<const std::string&>();
        else if (insert->is_object())
            text += ' ';
    }
    return content::trimSpace(text);
}

bool repairLegacyMergeText(Json& page) {
    if (!hasLegacyMergeText(page)) return false;
    // The marker was found in content.text, so content is known to be an object here and is not
    // created by this lookup.
    Json& content = page["content"];
    const Json* delta = field(content, "delta");
    // Without a delta a null value is passed, which has no ops, so the text becomes empty.
    content["text"] = documentTextWithEmbeds(delta ? *delta : Json());
    return true;
}

Json pageSummary(const Json& record, bool inTrash) {
    Json summary = Json::object();
    summary["id"] = valueOr(record, "id", "");
    summary["slug"] = valueOr(record, "slug", "");
    summary["title"] = valueOr(record, "title", "");
    if (inTrash) {
        const Json* types = field(record, "pageTypes");
        // An empty pageTypes stays [] in the trash, while effectiveTypes below turns it into
        // ["note"].
        summary["pageTypes"] = types ? *types : Json::array({"note"});
    } else {
        summary["pageTypes"] = effectiveTypes(record);
    }
    summary["tags"] = arrayOr(record, "tags");
    std::string preview;
    // Trashed records skip the marker test and show their text as stored.
    if (!inTrash && hasLegacyMergeText(record)) {
        const Json* content = field(record, "content");
        const Json* delta = content ? field(*content, "delta") : nullptr;
        preview = documentTextWithEmbeds(delta ? *delta : Json());
    } else {
        preview = contentText(record);
    }
    summary["preview"] = content::utf16Prefix(preview, kPreviewUnits);
    summary["groupId"] = valueOr(record, "groupId", nullptr);
    summary["sourceUrl"] = valueOr(record, "sourceUrl", nullptr);
    // Missing dates stay null here; normalizePage would fill in the current time.
    summary["createdAt"] = valueOr(record, "createdAt", nullptr);
    if (inTrash) {
        const Json* deletedAt = field(record, "deletedAt");
        // Falls back to the record's own updatedAt when no deletion time is stored.
        summary["updatedAt"] = deletedAt ? *deletedAt : valueOr(record, "updatedAt", nullptr);
    } else {
        summary["updatedAt"] = valueOr(record, "updatedAt", nullptr);
    }
    summary["version"] = valueOr(record, "version", 1);
    return summary;
}

} // namespace brimvale::library
