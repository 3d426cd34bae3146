// SPDX-License-Identifier: MIT
#pragma once

#include "support/json_text.h"

#include <optional>
#include <string>

namespace brimvale::library {

// The small records of the library files. toJson writes the keys in file
// order and leaves optional fields without value out; fromJson returns
// nothing when a required field is missing or of the wrong type.

struct Tombstone {
    std::string id;
    std::string kind; // "page" or "group"; "" when the file had none, and then not written
    std::string deletedAt;
    json::Json extra = json::Json::object(); // fields this version does not know, kept as read
    json::Json toJson() const;
    static std::optional<Tombstone> fromJson(const json::Json& value);
};

struct Group {
    std::string id;
    std::string name;
    std::optional<std::string> parentId; // written as null for a root group
    double order = 0;
    std::string createdAt;
    std::string updatedAt;
    json::Json toJson() const;
    static std::optional<Group> fromJson(const json::Json& value);
};

struct RelatedTopic {
    std::string slug;
    std::string title;
    std::optional<std::string> relationship;
    json::Json toJson() const;
    static std::optional<RelatedTopic> fromJson(const json::Json& value);
};

struct MergeLink {
    std::string relationId;
    std::string sourceId;
    std::string sourceSlug;
    std::string sourceTitle;
    std::string mergedAt;
    std::optional<std::string> reason;
    json::Json toJson() const;
    static std::optional<MergeLink> fromJson(const json::Json& value);
};

struct OutgoingRelation {
    std::string id;
    std::string targetId;
    std::string targetSlug;
    std::string targetTitle;
    std::string relationType;
    double confidence = 0;
    std::optional<std::string> reason;
    std::string status; // "auto" or "pending"
    std::string createdAt;
    json::Json toJson() const;
    static std::optional<OutgoingRelation> fromJson(const json::Json& value);
};

struct UnresolvedRelation {
    std::string relationId;
    std::string attemptedSlug;
    std::string attemptedTitle;
    std::string source; // "llm", "wikilink" or "merge"
    std::string relationType;
    double confidence = 0;
    std::optional<std::string> reason;
    std::string capturedAt;
    json::Json toJson() const;
    static std::optional<UnresolvedRelation> fromJson(const json::Json& value);
};

} // namespace brimvale::library
