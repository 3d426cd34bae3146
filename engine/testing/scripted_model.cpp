// SPDX-License-Identifier: MIT
#include "testing/scripted_model.h"

namespace brimvale::testing {

using json::Json;

namespace {

// Serves chat completions from rules and keeps a log of what was asked. The POST handler parses
// the body, records it, picks a reply by marker and wraps it as a completion or sends it raw.
// Handler and accessors share the rules and logs under m_mutex, and the accessors return copies,
// so a test can read them while requests still arrive.
bool mentions(const Json& body, const std::string& marker) {
    if (!body.is_object() || !body.contains("messages") || !body["messages"].is_array()) return false;
    for (const Json& message : body["messages"])
        if (message.is_object() && message.contains("content") && message["content"].is_string() &&
            message["content"].get_ref<const std::string&>().find(marker) != std::string::npos)
            return true;
    return false;
}

} // namespace

ScriptedModel::ScriptedModel() {
    m_server.server().Post(
        "/v1/chat/completions", [this](const httplib::Request& req, httplib::Response& res) {
            // A body that does not parse becomes an empty Json: it is still recorded, matches no
            // rule and gets the 500 below.
            const Json body = json::parse(req.body).value_or(Json());
            Reply reply{500, R"({"error":{"message":"no scripted reply"}})"};
            {
                std::lock_guard lock(m_mutex);
                m_requests.push_back(body);
                m_authorizations.push_back(req.get_header_value("Authorization"));
                for (auto& rule : m_rules) {
                    // A rule without replies is passed over, so a later rule with the same marker
                    // can still answer.
                    if (!mentions(body, rule.marker) || rule.replies.empty()) continue;
                    // With two replies, next runs 0, 1, 2, 3 and the index 0, 1, 1, 1.
                    reply = rule.replies[std::min(rule.next, rule.replies.size() - 1)];
                    ++rule.next;
                    break;
                }
            }
            res.status = reply.status;
            if (reply.status == 200) {
                const Json answer{
                    {"choices",
                     Json::array({Json{{"message", {{"role", "assistant"}, {"content", reply.content}}}}})}};
                res.set_content(json::toCompactText(answer), "application/json");
            } else {
                res.set_content(reply.content, "application/json");
            }
        });
    m_server.start();
}

void ScriptedModel::on(const std::string& marker, std::vector<Reply> replies) {
    std::lock_guard lock(m_mutex);
    m_rules.push_back({marker, std::move(replies), 0});
}

std::vector<Json> ScriptedModel::requests() const {
    std::lock_guard lock(m_mutex);
    return m_requests;
}

std::vector<Json> ScriptedModel::requestsWith(const std::string& marker) const {
    std::vector<Json> out;
    // requests() locks and copies; holding m_mutex here as well would lock it twice.
    for (const Json& body : requests())
        if (mentions(body, marker)) out.push_back(body);
    return out;
}

std::vector<std::string> ScriptedModel::authorizations() const {
    std::lock_guard lock(m_mutex);
    return m_authorizations;
}

} // namespace brimvale::testing
