// SPDX-License-Identifier: MIT
#pragma once

#include "ai/prompts.h"
#include "ai/wiki_response.h"
#include "support/json_text.h"

#include <functional>
#include <optional>
#include <string>
#include <vector>

namespace brimvale::core {
class ApiClient;
class SettingsStore;
} // namespace brimvale::core

namespace brimvale::ai {

using StageCallback = std::function<void(const std::string& stage)>;

struct ChatOptions {
    std::string endpoint;
    double temperature = 0.3;
    int maxTokens = 16000;
};

struct WikiCallInput {
    std::string endpoint; // wiki_ingest, wiki_edit, wiki_restore, wiki_delete
    std::string title;
    std::string html;
    std::string existingPageId;
    std::string slug;
    std::vector<std::string> prevPageTypes;
    std::vector<std::string> prevTags;
    StageCallback onStageChange;
};

struct ConnectionTestResult {
    bool ok = false;
    std::string message;
};

// Every model call goes through the service's LLM proxy. The settings (mode,
// provider, model, key) are read afresh on every call; the key is sent in
// the request body only and never logged.
class LlmGateway {
  public:
    LlmGateway(core::ApiClient& api, core::SettingsStore& settings) : m_api(api), m_settings(settings) {}
    virtual ~LlmGateway() = default;

    // The answer text. Throws LlmError for a refused call; other failures
    // (no connection at all) pass unchanged.
    virtual std::string callLlmChat(const std::vector<ChatMessage>& messages, const ChatOptions& options);

    // Up to two attempts; the second carries the retry hint. Throws WikiLlmError.
    json::Json callLlmForWiki(const WikiCallInput& input);

    // Never throws: every fault degrades to "create" with its reason.
    IngestDecision decideIngestAction(const std::string& title, const std::string& content,
                                      const std::vector<DecisionCandidate>& existingPages,
                                      const StageCallback& onStageChange = {});

    // Never throws: every fault gives an empty list.
    std::vector<RelationSuggestion>
    analyzeRelationsWithExisting(const RelationNewPage& newPage,
                                 const std::vector<RelationCandidate>& candidates,
                                 const StageCallback& onStageChange = {});

    // Never throws.
    ConnectionTestResult testLlmConnection(const std::optional<std::string>& apiKey,
                                           const std::optional<std::string>& provider);

  private:
    core::ApiClient& m_api;
    core::SettingsStore& m_settings;
};

// The user-facing text for a failed connection test.
std::string describeLlmTestError(const std::string& text);

} // namespace brimvale::ai
