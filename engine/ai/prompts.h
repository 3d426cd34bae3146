// SPDX-License-Identifier: MIT
#pragma once

#include <string>
#include <utility>
#include <vector>

namespace brimvale::ai {

// The fixed texts sent to the model and the builders that fill them. Every
// request is one system and one user message.

struct ChatMessage {
    std::string role; // "system" or "user"
    std::string content;
};

extern const char* const WIKI_SYSTEM_PROMPT;
extern const char* const INGEST_DECISION_PROMPT;
extern const char* const RELATION_ANALYSIS_PROMPT;
extern const char* const DECISION_SYSTEM_MESSAGE;
extern const char* const RELATION_SYSTEM_MESSAGE;

// Replaces each "{name}" of the template once with its value, literally: a
// value that looks like a placeholder is never filled in turn.
std::string fillTemplate(const std::string& templ,
                         const std::vector<std::pair<std::string, std::string>>& values);

struct WikiUserInput {
    std::string title;
    std::string html;
    std::string existingPageId; // "" when not given
    std::string slug;
    std::vector<std::string> prevPageTypes;
    std::vector<std::string> prevTags;
};
std::string buildWikiUserMessage(const WikiUserInput& input);

// "" when there is no error message to build from.
std::string buildRetryHint(const std::string& errorMessage);

struct DecisionCandidate {
    std::string id, title, slug, content;
};
std::vector<ChatMessage> buildDecisionMessages(const std::string& title, const std::string& content,
                                               const std::vector<DecisionCandidate>& existingPages);

struct RelationNewPage {
    std::string title;
    std::vector<std::string> pageTypes;
    std::vector<std::string> tags;
    std::string sourceUrl; // "" when none
    std::vector<std::string> keyPoints;
};
struct RelationCandidate {
    std::string slug, title;
    std::vector<std::string> pageTypes;
    std::string preview;
};
std::vector<ChatMessage> buildRelationMessages(const RelationNewPage& page,
                                               const std::vector<RelationCandidate>& candidates);

} // namespace brimvale::ai
