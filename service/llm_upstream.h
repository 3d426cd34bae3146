// SPDX-License-Identifier: MIT
#pragma once

#include "support/json_text.h"

#include <cstdint>
#include <optional>
#include <string>

namespace brimvale::service {

// One chat completion against an OpenAI-compatible endpoint.
struct ChatCall {
    std::string baseUrl; // ".../v1"; the request goes to baseUrl + "/chat/completions"
    std::string apiKey;  // may be empty for a self-hosted model
    std::string model;
    json::Json messages;
    std::optional<double> temperature;
    std::optional<std::int64_t> maxTokens;
    // The model's own cap on max_tokens (0: none known). Requests above it are
    // lowered to it rather than refused by the provider.
    std::int64_t outputLimit = 0;
};

struct ChatOutcome {
    bool ok = false;
    std::string content;
    int status = 0;      // the upstream's HTTP status; 0 when no answer arrived
    std::string message; // the upstream's error text, with the key masked
};

// Never throws for upstream trouble; the outcome says what happened. The key
// is sent only in the Authorization header and masked in every message.
ChatOutcome callChat(const ChatCall& call);

// The answer status and detail for a failed chat: statuses the client acts
// on pass through, except that an upstream 401 becomes 403 (a 401 from the
// service means "your session expired" and would sign the user out).
std::pair<int, std::string> chatFailureAnswer(const ChatOutcome& outcome);

// "[status] message" for the connection test, or the network text.
std::string testFailureText(const ChatOutcome& outcome);

} // namespace brimvale::service
