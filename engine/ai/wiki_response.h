// SPDX-License-Identifier: MIT
#pragma once

#include "support/json_text.h"

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace brimvale::ai {

// The checked answers of the three model operations. Each validator returns
// its fault list ("path: description"); empty means valid.

// {title, pageTypes, tags, relatedTopics, body_html, operations} with the
// optional lists filled in. body_html is the model's HTML passed through the
// engine's HTML -> document -> HTML conversion: scripts, handlers and unsafe
// links never leave this function.
std::vector<std::string> validateWikiResponse(const json::Json& value);
json::Json normalizeWikiResponse(const json::Json& value);

struct IngestDecision {
    std::string action; // "merge", "append" or "create"
    std::optional<std::string> targetPageId;
    std::string reason;
    json::Json toJson() const;
};
std::vector<std::string> validateIngestDecision(const json::Json& value);

struct RelationSuggestion {
    std::string slug;
    std::string relationType;
    double confidence = 0;
    std::optional<std::string> reason;
    json::Json toJson() const;
};
std::vector<std::string> validateRelationAnswer(const json::Json& value);
std::vector<RelationSuggestion> relationsOf(const json::Json& validAnswer);

// "a; b; c"
std::string joinFaults(const std::vector<std::string>& faults);

// Extract, parse leniently, validate; every failure is logged with the raw
// answer and thrown as WikiLlmError. `tag` is the endpoint label.
json::Json parseLlmWikiResponse(std::string_view raw, const std::string& tag);

} // namespace brimvale::ai
