// SPDX-License-Identifier: MIT
#pragma once

#include "support/json_text.h"
#include "testing/test_server.h"

#include <mutex>
#include <string>
#include <vector>

namespace brimvale::testing {

// An OpenAI-compatible model server on loopback ("/v1/chat/completions")
// that answers from a table of canned replies and records every request.
// A reply is chosen by the first rule whose marker occurs in any message of
// the request; each rule hands out its replies in order and then repeats
// the last one.
class ScriptedModel {
  public:
    struct Reply {
        int status = 200;
        std::string content; // the assistant's text (status 200), or the error body
    };

    ScriptedModel();

    // The base URL to give the service ("http://127.0.0.1:port/v1").
    std::string baseUrl() const { return m_server.url() + "/v1"; }

    void on(const std::string& marker, std::vector<Reply> replies);
    void on(const std::string& marker, const std::string& content) { on(marker, {Reply{200, content}}); }

    // Request bodies (the upstream JSON the service sent), in arrival order.
    std::vector<json::Json> requests() const;
    // Those whose messages contain the marker.
    std::vector<json::Json> requestsWith(const std::string& marker) const;
    std::vector<std::string> authorizations() const;

  private:
    struct Rule {
        std::string marker;
        std::vector<Reply> replies;
        size_t next = 0;
    };
    TestServer m_server;
    mutable std::mutex m_mutex;
    std::vector<Rule> m_rules;
    std::vector<json::Json> m_requests;
    std::vector<std::string> m_authorizations;
};

} // namespace brimvale::testing
