// SPDX-License-Identifier: MIT
#pragma once

#include "support/http_client.h"
#include "support/json_text.h"

#include <future>
#include <mutex>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace brimvale {
class EventBus;
}

namespace brimvale::core {

class TokenStore;

// Query parameters in order; a missing or empty value adds nothing.
using Query = std::vector<std::pair<std::string, std::optional<std::string>>>;

struct ApiOptions {
    std::string method = "GET";
    std::optional<json::Json> body;         // sent as JSON text
    std::optional<http::MultipartForm> form; // sent unchanged, no JSON content type
    Query query;
    bool noAuth = false;       // no access token, never a renewal
    http::Headers headers;     // override the defaults
    long connectTimeoutSeconds = 30;
};

// Every call to the Brimvale service goes through here: the address, JSON in
// and out, the bearer token, one renewal of an expired token shared by all
// concurrent callers, and one error type (ApiException) for every non-2xx
// answer. A call that gets no answer at all throws NetworkError unchanged.
class ApiClient {
public:
    ApiClient(std::string baseUrl, TokenStore& tokens, EventBus& events);

    const std::string& baseUrl() const { return m_baseUrl; }

    std::string buildApiUrl(const std::string& path, const Query& query = {}) const;

    // The parsed answer; nothing for 204, an empty or a non-JSON body.
    std::optional<json::Json> apiRequest(const std::string& path, const ApiOptions& options = {});

    // Renews the access token; true on success. While one renewal runs, every
    // caller waits for and shares its result.
    bool refreshAccessToken();

private:
    bool renewOnce();
    http::Response sendOnce(const std::string& path, const ApiOptions& options,
                            const std::optional<std::string>& token) const;
    void expireSession(const char* reason);

    std::string m_baseUrl;
    TokenStore& m_tokens;
    EventBus& m_events;
    std::mutex m_refreshMutex;
    std::optional<std::shared_future<bool>> m_refreshInFlight;
};

} // namespace brimvale::core
