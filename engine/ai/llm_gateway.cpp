// SPDX-License-Identifier: MIT
#include "ai/llm_gateway.h"

#include "ai/json_extract.h"
#include "ai/llm_errors.h"
#include "content/plain_text.h"
#include "core/api_client.h"
#include "core/settings_store.h"
#include "support/errors.h"
#include "support/log.h"
#include "support/secret_bytes.h"

#include <algorithm>
#include <cctype>
#include <regex>

namespace brimvale::ai {

using json::Json;

namespace {

// Sends chat requests to the service and turns the answers into checked results. callLlmChat
// builds the body from the current settings and returns plain text; callLlmForWiki,
// decideIngestAction and analyzeRelationsWithExisting build their prompts, call it and parse what
// comes back, while testLlmConnection posts to an endpoint of its own. They differ in how they
// fail: the wiki call retries a malformed answer once and then throws, the decision falls back to
// creating a page, and the relation analysis logs and returns an empty list.
constexpr int kWikiAttempts = 2;

// A value of another type, null included, yields the fallback, where Json's value() would throw on
// the mismatch.
std::string stringOr(const Json& object, const char* key, const std::string& fallback = "") {
    const auto it = object.find(key);
    return it != object.end() && it->is_string() ? it->get<std::string>() : fallback;
}

Json messagesJson(const std::vector<ChatMessage>& messages) {
    Json out = Json::array();
    for (const auto& m : messages)
        out.push_back(Json{{"role", m.role}, {"content", m.content}});
    return out;
}

// The key lives in the request body for one call; wipe every copy after.
void wipeKey(Json& body) {
    const auto it = body.find("apiKey");
    // get_ref reaches the string stored inside the body; get<std::string>() would hand wipe() a
    // copy and leave the key in place.
    if (it != body.end() && it->is_string()) wipe(it->get_ref<std::string&>());
}

void report(const StageCallback& callback, const char* stage) {
    if (callback) callback(stage);
}

std::string messageOf(std::exception_ptr error) {
    try {
        std::rethrow_exception(error);
    } catch (const std::exception& e) {
        return e.what();
    } catch (...) {
        return "";
    }
}

} // namespace

std::string LlmGateway::callLlmChat(const std::vector<ChatMessage>& messages, const ChatOptions& options) {
    const Json llm = m_settings.getSettings().value("llm", Json::object());
    const std::string mode = stringOr(llm, "mode", "platform");
    Json body = Json::object();
    body["mode"] = mode;
    // Platform mode sends none of these fields. In byok mode an unset provider or model goes out
    // as null, while an unset or empty key leaves the apiKey field out.
    if (mode == "byok") {
        body["provider"] = llm.contains("provider") ? llm["provider"] : Json(nullptr);
        body["model"] = llm.contains("model") ? llm["model"] : Json(nullptr);
        if (auto key = m_settings.getApiKey(); key && !key->empty()) {
            body["apiKey"] = *key;
            wipe(*key);
        }
    }
    body["messages"] = messagesJson(messages);
    body["temperature"] = options.temperature;
    body["maxTokens"] = options.maxTokens;
    body["endpoint"] = options.endpoint;

    core::ApiOptions request;
    request.method = "POST";
    request.body = std::move(body);
    std::optional<Json> answer;
    try {
        answer = m_api.apiRequest("/api/llm/chat", request);
    } catch (const ApiException& e) {
        // The key is wiped on each way out of the request: here, in the catch-all below, and after
        // the try on success.
        wipeKey(*request.body);
        throw LlmError(e.status(), e.detail());
    } catch (...) {
        wipeKey(*request.body);
        throw;
    }
    wipeKey(*request.body);
    // An absent answer, one that is not an object and a content field that is not a string all
    // count as empty text, so a caller that gets a result has a non-empty string.
    const std::string content = answer && answer->is_object() ? stringOr(*answer, "content") : "";
    if (content.empty()) throw LlmError(500, "LLM 返回内容为空");
    return content;
}

Json LlmGateway::callLlmForWiki(const WikiCallInput& input) {
    const WikiUserInput user{input.title, input.html,          input.existingPageId,
                             input.slug,  input.prevPageTypes, input.prevTags};
    const std::string userMessage = buildWikiUserMessage(user);
    const std::string tag = input.endpoint.empty() ? "unknown" : input.endpoint;
    std::optional<WikiLlmError> remembered;
    // Only a WikiLlmError from parsing leads to another round. A failed request leaves by throwing
    // at once, and so does any other parsing error. With two attempts the log line is written
    // after the first failure only, as retry 2/2.
    for (int attempt = 1; attempt <= kWikiAttempts; ++attempt) {
        // Built anew from the constant each time, so the first attempt sends the bare prompt and
        // the second carries a single hint.
        std::string system = WIKI_SYSTEM_PROMPT;
        if (remembered) system += buildRetryHint(remembered->what());
        report(input.onStageChange, "sending");
        std::string raw;
        try {
            raw = callLlmChat({{"system", system}, {"user", userMessage}}, {input.endpoint, 0.3, 16000});
        } catch (const LlmError& e) {
            throw WikiLlmError("LLM chat 请求失败： [" + std::to_string(e.status()) + "] " + e.what(),
                               std::current_exception());
        } catch (const std::exception& e) {
            throw WikiLlmError(std::string("LLM chat 请求失败： ") + e.what(), std::current_exception());
        }
        report(input.onStageChange, "compiling");
        try {
            return parseLlmWikiResponse(raw, tag);
        } catch (const WikiLlmError& e) {
            // This handler must stand before the one for std::exception, which would also match a
            // WikiLlmError and end the call without a retry.
            remembered = e;
        } catch (const std::exception& e) {
            throw WikiLlmError(std::string("LLM 响应解析失败： ") + e.what(), std::current_exception());
        }
        if (attempt < kWikiAttempts)
            log::raw("[llm-wiki] LLM 响应解析/校验失败，准备 retry " + std::to_string(attempt + 1) + "/" +
                     std::to_string(kWikiAttempts) + ": " + content::utf16Prefix(remembered->what(), 200));
    }
    if (remembered) throw *remembered;
    throw WikiLlmError("LLM 调用失败： 未知原因");
}

IngestDecision LlmGateway::decideIngestAction(const std::string& title, const std::string& content,
                                              const std::vector<DecisionCandidate>& existingPages,
                                              const StageCallback& onStageChange) {
    const auto messages = buildDecisionMessages(title, content, existingPages);
    report(onStageChange, "sending-decision");
    std::string raw;
    try {
        raw = callLlmChat(messages, {"wiki_ingest", 0.2, 8000});
    } catch (const std::exception& e) {
        const std::string message = e.what();
        return {"create", std::nullopt,
                "LLM 决策失败： " + (message.empty() ? std::string("unknown") : message) + ",降级为创建新页"};
    }
    report(onStageChange, "compiling-decision");
    Json parsed;
    try {
        parsed = parseLlmJson(raw);
    } catch (const std::exception&) {
        return {"create", std::nullopt, "LLM 决策响应解析失败，降级为创建新页"};
    }
    // Has to come before the fields are read: get<std::string>() below would throw on an absent or
    // non-string value, and no try block surrounds it.
    if (!validateIngestDecision(parsed).empty())
        return {"create", std::nullopt, "LLM 决策响应无法解析，降级为创建新页"};
    IngestDecision decision{parsed["action"].get<std::string>(), std::nullopt,
                            parsed["reason"].get<std::string>()};
    if (const auto it = parsed.find("targetPageId"); it != parsed.end() && it->is_string())
        decision.targetPageId = it->get<std::string>();
    if (decision.action == "merge" || decision.action == "append") {
        if (!decision.targetPageId) return {"create", std::nullopt, "merge/append 缺 targetPageId,降级"};
        // The model can name an id that was not offered. With id-1 as the only candidate, a merge
        // into id-404 becomes a create.
        const bool known =
            std::any_of(existingPages.begin(), existingPages.end(),
                        [&](const DecisionCandidate& p) { return p.id == *decision.targetPageId; });
        if (!known) return {"create", std::nullopt, "merge/append targetPageId 不在候选，降级"};
    }
    return decision;
}

// A failure and a real lack of relations look the same to the caller; the log line tells them
// apart. Candidates only shape the prompt. The answer is not compared with them, so the caller
// must expect slugs that were not offered.
std::vector<RelationSuggestion>
LlmGateway::analyzeRelationsWithExisting(const RelationNewPage& newPage,
                                         const std::vector<RelationCandidate>& candidates,
                                         const StageCallback& onStageChange) {
    const auto messages = buildRelationMessages(newPage, candidates);
    report(onStageChange, "analyzing-relations");
    std::string raw;
    try {
        raw = callLlmChat(messages, {"wiki_ingest", 0.2, 8000});
    } catch (const std::exception& e) {
        log::raw(std::string("[llm-wiki] analyzeRelationsWithExisting 失败：") + e.what());
        return {};
    }
    Json parsed;
    try {
        parsed = parseLlmJson(raw);
    } catch (const std::exception& e) {
        log::raw(std::string("[llm-wiki] analyzeRelations JSON 提取失败：") + e.what());
        return {};
    }
    if (const auto faults = validateRelationAnswer(parsed); !faults.empty()) {
        log::raw("[llm-wiki] analyzeRelations 响应解析失败：" + joinFaults(faults));
        return {};
    }
    return relationsOf(parsed);
}

ConnectionTestResult LlmGateway::testLlmConnection(const std::optional<std::string>& apiKey,
                                                   const std::optional<std::string>& provider) {
    try {
        const Json llm = m_settings.getSettings().value("llm", Json::object());
        // A key passed in wins over the stored one, and an empty one counts as not given. The
        // provider differs: any given value is used, and only nullopt falls back to the settings.
        std::optional<std::string> key = apiKey && !apiKey->empty() ? apiKey : m_settings.getApiKey();
        std::optional<std::string> providerSlug = provider;
        if (!providerSlug && llm.contains("provider") && llm["provider"].is_string())
            providerSlug = llm["provider"].get<std::string>();
        if (stringOr(llm, "mode", "platform") == "byok" && (!key || key->empty()))
            return {false, "BYOK 模式但 apiKey 为空"};

        core::ApiOptions request;
        request.method = "POST";
        Json body = Json::object();
        body["apiKey"] = key ? Json(*key) : Json(nullptr);
        body["provider"] = providerSlug ? Json(*providerSlug) : Json(nullptr);
        if (key) wipe(*key);
        request.body = std::move(body);
        std::optional<Json> answer;
        try {
            answer = m_api.apiRequest("/api/llm/test", request);
        } catch (...) {
            wipeKey(*request.body);
            throw;
        }
        wipeKey(*request.body);
        if (answer && answer->is_object() && answer->value("success", false)) return {true, "连接成功"};
        return {false, describeLlmTestError(answer && answer->is_object() ? stringOr(*answer, "error") : "")};
    } catch (const std::exception& e) {
        return {false, describeLlmTestError(e.what())};
    } catch (...) {
        // Reached for errors not derived from std::exception; messageOf then gives an empty text,
        // which becomes the message for an unknown cause.
        return {false, describeLlmTestError(messageOf(std::current_exception()))};
    }
}

// The checks run in order and the first match wins: empty text, then a status, then network words,
// then the raw text. "[504] timeout" is thus reported as the service being unavailable, not as a
// network fault.
std::string describeLlmTestError(const std::string& text) {
    const std::string trimmed = content::trimSpace(text);
    if (trimmed.empty()) return "测试未通过，原因未知。请检查网络后重试，或联系 Brimvale 客服。";
    // Matches a free-standing number from 100 to 599 and takes the first one. In "code 1234 and
    // 600" nothing fits: 1234 has no word boundary after three digits and 600 starts too high, so
    // status stays 0.
    static const std::regex statusPattern(R"(\b([1-5]\d\d)\b)");
    int status = 0;
    std::smatch match;
    if (std::regex_search(trimmed, match, statusPattern)) status = std::stoi(match[1].str());
    if (status == 401 || status == 403)
        return "API Key 无效或权限不足。请检查：\n• key 是否拼写正确(注意前后空格)\n• key "
               "是否已过期或被吊销\n"
               "• 该 provider 账号余额/状态是否正常";
    if (status == 429) return "请求过于频繁(provider 限流)。请稍后再试，或联系 provider 提升配额。";
    if (status == 402) return "provider 账户欠费或需付费升级。请登录 provider 后台充值或更换 API Key。";
    if (status >= 500 && status <= 599) return "LLM 服务暂不可用。请稍后再试。";
    std::string lower = trimmed;
    // tolower needs a value in unsigned char range, and the bytes of Chinese text are negative
    // where char is signed. The lowered copy is for matching only; the fallback quotes the text in
    // its own case.
    std::transform(lower.begin(), lower.end(), lower.begin(),
                   [](unsigned char c) { return std::tolower(c); });
    for (const char* word : {"network", "timeout", "fetch failed", "enotfound", "econnrefused", "econnreset"})
        if (lower.find(word) != std::string::npos) return "无法连接到 provider 服务。请检查网络后重试。";
    return "测试未通过(原始错误：" + trimmed + ")。如持续失败，请检查 API Key 有效性或联系 provider 客服。";
}

} // namespace brimvale::ai
