// SPDX-License-Identifier: MIT
#include "service/llm_upstream.h"

#include "service/route_support.h"
#include "support/errors.h"
#include "support/http_client.h"

#include <algorithm>

namespace brimvale::service {
namespace {

// Makes one HTTP request to a chat completions endpoint and reduces the reply to a ChatOutcome.
// Failure text is picked out of the reply body, then masked and shortened before it is stored. The
// last two functions word a failed outcome for the service's client or for a connection test, and
// both read status 0 as no reply.
constexpr size_t kMaxMessageChars = 300;

// Masking comes before shortening, since a key lying across the cut would otherwise leave its
// first part behind. The length test also keeps out an empty key, which find matches at any
// position, so the loop would never end.
std::string masked(std::string text, const std::string& key) {
    if (key.size() >= 4)
        for (size_t at = text.find(key); at != std::string::npos; at = text.find(key, at))
            text.replace(at, key.size(), "****");
    if (text.size() > kMaxMessageChars) {
        // The limit counts bytes, so the cut steps back while the first dropped byte continues a
        // UTF-8 character. A three-byte character at bytes 299 to 301 moves the cut to 299 and is
        // dropped whole.
        size_t cut = kMaxMessageChars;
        while (cut > 0 && (static_cast<unsigned char>(text[cut]) & 0xC0) == 0x80)
            --cut;
        text = text.substr(0, cut) + "…";
    }
    return text;
}

// Tries the known error fields in order and falls back to the raw body, as for a plain-text or
// HTML reply.
std::string upstreamErrorText(const std::string& body) {
    if (const auto parsed = json::parse(body); parsed && parsed->is_object()) {
        const auto& error = member(*parsed, "error");
        if (error.is_object() && member(error, "message").is_string())
            return member(error, "message").get<std::string>();
        if (error.is_string()) return error.get<std::string>();
        if (member(*parsed, "detail").is_string()) return member(*parsed, "detail").get<std::string>();
        if (member(*parsed, "message").is_string()) return member(*parsed, "message").get<std::string>();
    }
    return body.empty() ? "no details" : body;
}

} // namespace

ChatOutcome callChat(const ChatCall& call) {
    json::Json body{{"model", call.model}, {"messages", call.messages}, {"stream", false}};
    if (call.temperature) body["temperature"] = *call.temperature;
    // A request for 8000 with a limit of 4096 sends 4096; with limit 0 it sends 8000. Without a
    // value the field is left out.
    if (call.maxTokens)
        body["max_tokens"] =
            call.outputLimit > 0 ? std::min(*call.maxTokens, call.outputLimit) : *call.maxTokens;

    http::Request request;
    request.method = "POST";
    request.url = call.baseUrl + "/chat/completions";
    request.headers = {{"Content-Type", "application/json"}, {"Accept", "application/json"}};
    if (!call.apiKey.empty()) request.headers.emplace_back("Authorization", "Bearer " + call.apiKey);
    request.body = json::toCompactText(body);

    ChatOutcome outcome;
    http::Response response;
    try {
        response = http::send(request);
    } catch (const NetworkError& e) {
        outcome.message = masked(std::string("network error: ") + e.what(), call.apiKey);
        return outcome;
    }
    outcome.status = response.status;
    if (response.status < 200 || response.status > 299) {
        outcome.message = masked(upstreamErrorText(response.body), call.apiKey);
        return outcome;
    }
    const auto parsed = json::parse(response.body);
    // Points into parsed, so it is valid only as long as parsed lives.
    const json::Json* content = nullptr;
    if (parsed) {
        const auto& choices = member(*parsed, "choices");
        if (choices.is_array() && !choices.empty()) {
            const auto& message = member(choices[0], "message");
            if (const auto it = message.is_object() ? message.find("content") : message.end();
                it != message.end())
                content = &*it;
        }
    }
    if (!content) {
        // The reply had a 2xx status; 502 replaces it so that chatFailureAnswer takes its branch
        // for 500 and above.
        outcome.status = 502;
        outcome.message = "模型服务返回了无法解析的内容";
        return outcome;
    }
    outcome.ok = true;
    // A content key that is present but null still counts as success, with empty text.
    outcome.content = content->is_string() ? content->get<std::string>() : std::string();
    return outcome;
}

std::pair<int, std::string> chatFailureAnswer(const ChatOutcome& outcome) {
    const std::string suffix = " (" + std::to_string(outcome.status) + "): " + outcome.message;
    switch (outcome.status) {
    case 0:
        return {502, "无法连接到模型服务：" + outcome.message};
    case 401:
    case 403:
        return {403, "模型服务拒绝了 API Key" + suffix};
    case 402:
        return {402, "模型服务账户欠费或需付费" + suffix};
    case 429:
        return {429, "模型服务限流，请稍后再试" + suffix};
    default:
        if (outcome.status >= 500) return {502, "模型服务暂不可用" + suffix};
        return {502, "模型服务拒绝了请求" + suffix};
    }
}

std::string testFailureText(const ChatOutcome& outcome) {
    if (outcome.status == 0) return outcome.message;
    return "[" + std::to_string(outcome.status) + "] " + outcome.message;
}

} // namespace brimvale::service
