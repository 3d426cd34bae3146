// SPDX-License-Identifier: MIT
#include "library/records.h"

namespace brimvale::library {

using json::Json;

namespace {

// Converts the small library records between structs and JSON. Reading is strict for required
// fields and lenient for the rest: readString and readNumber leave their target untouched when a
// key is missing or of another type, so the struct's default stands, and their result is tested
// only where the field is required. Each fromJson checks for an object before it reads a field.
// Tombstone carries unknown fields along; the other records lose them when read and written again.
bool readString(const Json& object, const char* key, std::string& out) {
    const auto it = object.find(key);
    if (it == object.end() || !it->is_string()) return false;
    out = it->get<std::string>();
    return true;
}

// Null, a missing key and a value of another type all read as absent, so a bad optional field does
// not reject the record.
std::optional<std::string> optionalString(const Json& object, const char* key) {
    const auto it = object.find(key);
    if (it == object.end() || !it->is_string()) return std::nullopt;
    return it->get<std::string>();
}

// Accepts integers and fractions alike and converts both to double.
bool readNumber(const Json& object, const char* key, double& out) {
    const auto it = object.find(key);
    if (it == object.end() || !it->is_number()) return false;
    out = it->get<double>();
    return true;
}

// Whole numbers stay integers in the file, as a browser would print them.
Json number(double value) {
    // Example: 3.0 is written as 3, while 0.85 fails the comparison and stays a fraction.
    if (value == static_cast<double>(static_cast<long long>(value))) return static_cast<long long>(value);
    return value;
}

} // namespace

Json Tombstone::toJson() const {
    Json out = Json::object();
    out["id"] = id;
    if (!kind.empty()) out["kind"] = kind;
    out["deletedAt"] = deletedAt;
    // The named fields are written first and win over an extra of the same name.
    for (const auto& [key, value] : extra.items())
        if (!out.contains(key)) out[key] = value;
    return out;
}

// Fields another version wrote travel on unchanged, so sync and rewrites do
// not strip them.
std::optional<Tombstone> Tombstone::fromJson(const Json& value) {
    Tombstone t;
    // The id and the deletion time are both required; a tombstone lacking either is refused.
    if (!value.is_object() || !readString(value, "id", t.id) || !readString(value, "deletedAt", t.deletedAt))
        return std::nullopt;
    readString(value, "kind", t.kind);
    // A kind that is not a string goes to extra. With "kind": 5 the member stays empty, toJson
    // skips it, and the loop there writes the 5 back.
    for (const auto& [key, field] : value.items())
        if (key != "id" && key != "deletedAt" && !(key == "kind" && field.is_string())) t.extra[key] = field;
    return t;
}

Json Group::toJson() const {
    Json out = Json::object();
    out["id"] = id;
    out["name"] = name;
    // Written even without a value, unlike the optional fields of the other records. Both branches
    // are made Json so that the conditional has one type.
    out["parentId"] = parentId ? Json(*parentId) : Json(nullptr);
    out["order"] = number(order);
    out["createdAt"] = createdAt;
    out["updatedAt"] = updatedAt;
    return out;
}

// A parentId that is null or not a string gives a root group. A missing order reads as 0 and
// missing dates as empty strings, which toJson then writes out.
std::optional<Group> Group::fromJson(const Json& value) {
    Group g;
    if (!value.is_object() || !readString(value, "id", g.id) || !readString(value, "name", g.name))
        return std::nullopt;
    g.parentId = optionalString(value, "parentId");
    readNumber(value, "order", g.order);
    readString(value, "createdAt", g.createdAt);
    readString(value, "updatedAt", g.updatedAt);
    return g;
}

Json RelatedTopic::toJson() const {
    // The list of pairs becomes an object, not an array, because each inner list is a string key
    // followed by a value.
    Json out = Json{{"slug", slug}, {"title", title}};
    if (relationship) out["relationship"] = *relationship;
    return out;
}

// Only the slug is required; a missing title reads as empty.
std::optional<RelatedTopic> RelatedTopic::fromJson(const Json& value) {
    RelatedTopic t;
    if (!value.is_object() || !readString(value, "slug", t.slug)) return std::nullopt;
    readString(value, "title", t.title);
    t.relationship = optionalString(value, "relationship");
    return t;
}

Json MergeLink::toJson() const {
    Json out = Json::object();
    out["relationId"] = relationId;
    out["sourceId"] = sourceId;
    out["sourceSlug"] = sourceSlug;
    out["sourceTitle"] = sourceTitle;
    out["mergedAt"] = mergedAt;
    // An absent reason leaves no key, but an empty one is present and is written as "".
    if (reason) out["reason"] = *reason;
    return out;
}

// The two ids are required. A missing slug, title or merge time becomes an empty string and is
// written as such later.
std::optional<MergeLink> MergeLink::fromJson(const Json& value) {
    MergeLink m;
    if (!value.is_object() || !readString(value, "relationId", m.relationId) ||
        !readString(value, "sourceId", m.sourceId))
        return std::nullopt;
    readString(value, "sourceSlug", m.sourceSlug);
    readString(value, "sourceTitle", m.sourceTitle);
    readString(value, "mergedAt", m.mergedAt);
    m.reason = optionalString(value, "reason");
    return m;
}

// The reason, when present, goes between confidence and status.
Json OutgoingRelation::toJson() const {
    Json out = Json::object();
    out["id"] = id;
    out["targetId"] = targetId;
    out["targetSlug"] = targetSlug;
    out["targetTitle"] = targetTitle;
    out["relationType"] = relationType;
    out["confidence"] = number(confidence);
    if (reason) out["reason"] = *reason;
    out["status"] = status;
    out["createdAt"] = createdAt;
    return out;
}

// The relation type is required along with both ids. The status is taken as read, without a check
// of its value; when missing it is empty, and confidence is 0.
std::optional<OutgoingRelation> OutgoingRelation::fromJson(const Json& value) {
    OutgoingRelation r;
    if (!value.is_object() || !readString(value, "id", r.id) || !readString(value, "targetId", r.targetId) ||
        !readString(value, "relationType", r.relationType))
        return std::nullopt;
    readString(value, "targetSlug", r.targetSlug);
    readString(value, "targetTitle", r.targetTitle);
    readNumber(value, "confidence", r.confidence);
    r.reason = optionalString(value, "reason");
    readString(value, "status", r.status);
    readString(value, "createdAt", r.createdAt);
    return r;
}

Json UnresolvedRelation::toJson() const {
    Json out = Json::object();
    out["relationId"] = relationId;
    out["attemptedSlug"] = attemptedSlug;
    out["attemptedTitle"] = attemptedTitle;
    out["source"] = source;
    out["relationType"] = relationType;
    out["confidence"] = number(confidence);
    if (reason) out["reason"] = *reason;
    out["capturedAt"] = capturedAt;
    return out;
}

// The attempted slug is required in place of a target id. Unlike in OutgoingRelation, a missing
// relation type does not refuse the record but reads as empty.
std::optional<UnresolvedRelation> UnresolvedRelation::fromJson(const Json& value) {
    UnresolvedRelation r;
    if (!value.is_object() || !readString(value, "relationId", r.relationId) ||
        !readString(value, "attemptedSlug", r.attemptedSlug))
        return std::nullopt;
    readString(value, "attemptedTitle", r.attemptedTitle);
    readString(value, "source", r.source);
    readString(value, "relationType", r.relationType);
    readNumber(value, "confidence", r.confidence);
    r.reason = optionalString(value, "reason");
    readString(value, "capturedAt", r.capturedAt);
    return r;
}

} // namespace brimvale::library
