// SPDX-License-Identifier: MIT
#include "ai/llm_gateway.h"

#include "ai/ai_test_support.h"
#include "ai/llm_catalog.h"
#include "ai/llm_errors.h"
#include "support/log.h"
#include "testing/test_server.h"

#include <atomic>

namespace brimvale::ai {
namespace {

using json::Json;
using testing::ScriptedModel;

// Drives the gateway through the engine's API client and the test service to a scripted model,
// then checks both what the caller gets and what the model was sent. model.on() ties canned
// replies to a piece of text expected in the request, and the recorded requests show retries,
// parameters and the key in use. Two tests stand apart: the table of error texts needs no service,
// and the cache test runs its own HTTP server with a clock it moves by hand.
const std::string kValidWiki =
    R"({"title":"整理后的标题","pageTypes":["concept","analysis"],"tags":["检索"],"relatedTopics":[],"body_html":"<p>ok</p>"})";
const std::string kUserKey = "sk-user-own-key-98765";

// Relies on the gateway putting the system message first.
std::string systemOf(const Json& request) {
    return request["messages"][0]["content"].get<std::string>();
}

class Gateway : public testing::AiServiceTest {
  protected:
    // The gateway only refers to the engine's client and settings and reads the settings on each
    // call, so a test may switch modes after creating it.
    LlmGateway gateway() { return LlmGateway(engine->api(), engine->settings()); }
    // Without stages the callback stays empty, which covers the path where nobody listens. The
    // vector is captured by pointer and must outlive the call. The initialiser is positional and
    // has to follow WikiCallInput's field order.
    WikiCallInput wikiInput(std::vector<std::string>* stages = nullptr) {
        WikiCallInput input{"wiki_ingest", "标题", "<p>正文</p>", "", "", {}, {}, {}};
        if (stages) input.onStageChange = [stages](const std::string& s) { stages->push_back(s); };
        return input;
    }
    void useOwnKey(const std::string& key) {
        result("updateLlmSettings",
               {{"mode", "byok"}, {"provider", "scripted"}, {"model", "own-model"}, {"apiKey", key}});
    }
};

TEST_F(Gateway, WikiCallSendsTheOperationParametersAndReturnsTheCheckedAnswer) {
    model.on("wiki compiler", kValidWiki);
    std::vector<std::string> stages;
    auto gw = gateway();
    const Json answer = gw.callLlmForWiki(wikiInput(&stages));
    EXPECT_EQ(answer["title"], "整理后的标题");
    EXPECT_EQ(stages, (std::vector<std::string>{"sending", "compiling"}));
    const auto sent = model.requests();
    ASSERT_EQ(sent.size(), 1u);
    // No own-key settings were made, so the platform's model is used; the gateway's maxTokens
    // reaches the model as max_tokens.
    EXPECT_EQ(sent[0]["model"], "platform-model");
    EXPECT_EQ(sent[0]["temperature"], 0.3);
    EXPECT_EQ(sent[0]["max_tokens"], 16000);
    EXPECT_EQ(sent[0]["messages"][0]["role"], "system");
    EXPECT_EQ(systemOf(sent[0]), WIKI_SYSTEM_PROMPT);
    EXPECT_EQ(sent[0]["messages"][1],
              (Json{{"role", "user"}, {"content", "Title: 标题\n\nBody HTML:\n<p>正文</p>"}}));
}

TEST_F(Gateway, AMalformedFirstAnswerIsRetriedOnceWithTheHint) {
    // Four pageTypes break the limit of three and "Tutorial" is no valid value, so the hint must
    // list both faults. The second reply is valid JSON in a code fence, which parsing has to see
    // through.
    model.on("wiki compiler",
             {{200, R"({"title":"T","pageTypes":["Tutorial","concept","note","news"],"body_html":"x"})"},
              {200, "```json\n" + kValidWiki + "\n```"}});
    std::vector<std::string> stages;
    auto gw = gateway();
    EXPECT_EQ(gw.callLlmForWiki(wikiInput(&stages))["pageTypes"], Json::array({"concept", "analysis"}));
    EXPECT_EQ(stages, (std::vector<std::string>{"sending", "compiling", "sending", "compiling"}));
    const auto sent = model.requests();
    ASSERT_EQ(sent.size(), 2u);
    EXPECT_EQ(systemOf(sent[0]).find("PREVIOUS ATTEMPT FAILED"), std::string::npos);
    const std::string retry = systemOf(sent[1]);
    // rfind with position 0 tests for a prefix: the hint is appended and the prompt itself stays
    // whole.
    EXPECT_EQ(retry.rfind(WIKI_SYSTEM_PROMPT, 0), 0u);
    EXPECT_NE(retry.find("## ⚠️ PREVIOUS ATTEMPT FAILED VALIDATION (2026-06-29 retry hint)"),
              std::string::npos);
    EXPECT_NE(retry.find("\n- pageTypes: Array must contain at most 3 element(s)\n"), std::string::npos)
        << retry;
    EXPECT_NE(retry.find("\n- pageTypes.0: Invalid enum value."), std::string::npos) << retry;
}

TEST_F(Gateway, TwoFailedAttemptsEndWithTheSecondError) {
    // The two replies fail for different reasons, an empty title and then an empty pageTypes, so
    // the message shows which error survived.
    model.on("wiki compiler", {{200, R"({"title":"","pageTypes":["concept"],"body_html":"x"})"},
                               {200, R"({"title":"T","pageTypes":[],"body_html":"x"})"}});
    auto gw = gateway();
    try {
        gw.callLlmForWiki(wikiInput());
        FAIL();
    } catch (const WikiLlmError& e) {
        EXPECT_EQ(
            std::string(e.what()),
            "LLM response failed schema validation: pageTypes: Array must contain at least 1 element(s)");
    }
    EXPECT_EQ(model.requests().size(), 2u);
}

TEST_F(Gateway, AFailedChatRequestIsNotRetried) {
    model.on("wiki compiler", {{500, R"({"error":{"message":"upstream broke"}})"}});
    auto gw = gateway();
    try {
        gw.callLlmForWiki(wikiInput());
        FAIL();
    } catch (const WikiLlmError& e) {
        // The model's 500 arrives as the service's 502. Only the start is compared, because what
        // follows the status is the service's wording.
        EXPECT_EQ(std::string(e.what()).rfind("LLM chat 请求失败： [502] ", 0), 0u) << e.what();
    }
    EXPECT_EQ(model.requests().size(), 1u);
}

TEST_F(Gateway, AnEmptyAnswerIsAnLlmError) {
    model.on("only this", "");
    auto gw = gateway();
    try {
        gw.callLlmChat({{"system", "s"}, {"user", "only this"}}, {"wiki_ingest", 0.2, 8000});
        FAIL();
    } catch (const LlmError& e) {
        EXPECT_EQ(e.status(), 500);
        EXPECT_EQ(std::string(e.what()), "LLM 返回内容为空");
    }
}

TEST_F(Gateway, DecisionDegradesToCreateWithItsReason) {
    const std::vector<DecisionCandidate> pages = {{"id-1", "已有", "yi-you", "内容"}};
    struct Case {
        ScriptedModel::Reply reply;
        std::string action, reason;
    };
    // The second reply holds an append without a target inside a think block; taking that one
    // would end in a create, so the expected append shows the block is skipped. The last case is a
    // failed request, whose reason includes the service's wording and is checked by its two ends
    // further down.
    const std::vector<Case> cases = {
        {{200, R"({"action":"merge","targetPageId":"id-1","reason":"同一份财报"})"}, "merge", "同一份财报"},
        {{200,
          R"(<think>{"action":"append"}</think>{"action":"append","targetPageId":"id-1","reason":"子话题"})"},
         "append",
         "子话题"},
        {{200, R"({"action":"merge","targetPageId":"id-404","reason":"r"})"},
         "create",
         "merge/append targetPageId 不在候选，降级"},
        {{200, R"({"action":"append","targetPageId":null,"reason":"r"})"},
         "create",
         "merge/append 缺 targetPageId,降级"},
        {{200, R"({"action":"replace","reason":"r"})"}, "create", "LLM 决策响应无法解析，降级为创建新页"},
        {{200, "我觉得应该新建"}, "create", "LLM 决策响应解析失败，降级为创建新页"},
        {{429, R"({"error":{"message":"slow down"}})"}, "create", ""},
    };
    for (size_t i = 0; i < cases.size(); ++i) {
        const std::string marker = "case-" + std::to_string(i);
        model.on(marker, {cases[i].reply});
        std::vector<std::string> stages;
        auto gw = gateway();
        const auto decision =
            gw.decideIngestAction(marker, "c", pages, [&](const std::string& s) { stages.push_back(s); });
        EXPECT_EQ(decision.action, cases[i].action) << marker;
        if (!cases[i].reason.empty()) {
            EXPECT_EQ(decision.reason, cases[i].reason) << marker;
        }
        if (decision.action == "create") {
            EXPECT_FALSE(decision.targetPageId) << marker;
        }
        // Only the first stage is common to all cases: the failed request does not get as far as
        // compiling-decision.
        EXPECT_EQ(stages.front(), "sending-decision");
    }
    // Read before the further call below, which uses the same marker again. A single request shows
    // that a failed decision is not retried.
    const auto failed = model.requestsWith("case-6");
    ASSERT_EQ(failed.size(), 1u);
    EXPECT_EQ(failed[0]["temperature"], 0.2);
    EXPECT_EQ(failed[0]["max_tokens"], 8000);
    auto gw = gateway();
    const auto degraded = gw.decideIngestAction("case-6", "c", pages);
    EXPECT_EQ(degraded.reason.rfind("LLM 决策失败： ", 0), 0u) << degraded.reason;
    const std::string tail = ",降级为创建新页";
    EXPECT_EQ(degraded.reason.substr(degraded.reason.size() - tail.size()), tail);
}

TEST_F(Gateway, RelationAnalysisKeepsTheModelsOrderAndNeverThrows) {
    model.on("rel-ok",
             R"({"relations":[{"slug":"b","relationType":"contrasts","confidence":0.9,"reason":"对比"},
                                        {"slug":"a","relationType":"related","confidence":0.2}]})");
    // "cites" is no valid relation type, and one bad entry fails the answer as a whole.
    model.on("rel-bad", R"({"relations":[{"slug":"b","relationType":"cites","confidence":1.5}]})");
    model.on("rel-down", {{503, "{}"}});
    std::string logged;
    const auto previous = log::setSink([&](const std::string& line) { logged += line + "\n"; });
    auto gw = gateway();
    // The candidate list is empty, yet both suggestions come back: the gateway does not match
    // slugs against it.
    const auto ok = gw.analyzeRelationsWithExisting({"rel-ok", {}, {}, "", {}}, {});
    ASSERT_EQ(ok.size(), 2u);
    EXPECT_EQ(ok[0].slug, "b");
    EXPECT_EQ(ok[1].confidence, 0.2); // no filtering here
    EXPECT_TRUE(gw.analyzeRelationsWithExisting({"rel-bad", {}, {}, "", {}}, {}).empty());
    EXPECT_TRUE(gw.analyzeRelationsWithExisting({"rel-down", {}, {}, "", {}}, {}).empty());
    log::setSink(previous);
    EXPECT_NE(logged.find("[llm-wiki] analyzeRelations 响应解析失败：relations.0.relationType"),
              std::string::npos);
    EXPECT_NE(logged.find("[llm-wiki] analyzeRelationsWithExisting 失败："), std::string::npos);
}

TEST_F(Gateway, OwnKeyModeSendsProviderModelAndKeyWithoutLoggingIt) {
    useOwnKey(kUserKey);
    model.on("wiki compiler", kValidWiki);
    std::string logged;
    // Installed after the key was stored, so it records only the call itself. It writes to a local
    // string and must be replaced before that string goes out of scope.
    const auto previous = log::setSink([&](const std::string& line) { logged += line; });
    auto gw = gateway();
    gw.callLlmForWiki(wikiInput());
    log::setSink(previous);
    EXPECT_EQ(model.requests().back()["model"], "own-model");
    EXPECT_EQ(model.authorizations().back(), "Bearer " + kUserKey);
    EXPECT_EQ(logged.find(kUserKey), std::string::npos);
    EXPECT_EQ(service->log().find(kUserKey), std::string::npos);
}

TEST_F(Gateway, ConnectionTestMessages) {
    auto gw = gateway();
    model.on("", "pong");
    EXPECT_EQ(gw.testLlmConnection(std::nullopt, std::nullopt).message, "连接成功"); // platform mode

    // Own-key mode with no key stored. The unchanged request count shows that the connection test
    // stops before sending anything.
    result("updateLlmSettings", {{"mode", "byok"}, {"provider", "scripted"}, {"model", "own-model"}});
    const size_t before = model.requests().size();
    const auto empty = gw.testLlmConnection(std::nullopt, std::nullopt);
    EXPECT_FALSE(empty.ok);
    EXPECT_EQ(empty.message, "BYOK 模式但 apiKey 为空");
    EXPECT_EQ(model.requests().size(), before);

    // The passed key is used although none is stored, and with no provider given the one from the
    // settings is taken.
    const auto ok = gw.testLlmConnection(kUserKey, std::nullopt);
    EXPECT_TRUE(ok.ok);
    EXPECT_EQ(model.authorizations().back(), "Bearer " + kUserKey);
}

TEST_F(Gateway, ConnectionTestRefusalIsDescribed) {
    model.on("", {{401, R"({"error":{"message":"invalid key"}})"}});
    auto gw = gateway();
    // The model's 401 has to keep its status on the way back, since the user's text is chosen by
    // it.
    const auto refused = gw.testLlmConnection(kUserKey, std::string("scripted"));
    EXPECT_FALSE(refused.ok);
    EXPECT_EQ(refused.message.rfind("API Key 无效或权限不足。请检查：\n", 0), 0u) << refused.message;
}

TEST(LlmTestErrors, DescriptionTable) {
    // The rows cover the edges of the matching: a 429 without brackets, numbers that are no
    // status, mixed case, and a text that fits no rule and is quoted back.
    const std::vector<std::pair<std::string, std::string>> cases = {
        {"  ", "测试未通过，原因未知。请检查网络后重试，或联系 Brimvale 客服。"},
        {"[401] bad key",
         "API Key 无效或权限不足。请检查：\n• key 是否拼写正确(注意前后空格)\n• key 是否已过期或被吊销\n"
         "• 该 provider 账号余额/状态是否正常"},
        {"[403] forbidden",
         "API Key 无效或权限不足。请检查：\n• key 是否拼写正确(注意前后空格)\n• key 是否已过期或被吊销\n"
         "• 该 provider 账号余额/状态是否正常"},
        {"upstream said 429", "请求过于频繁(provider 限流)。请稍后再试，或联系 provider 提升配额。"},
        {"[402] pay", "provider 账户欠费或需付费升级。请登录 provider 后台充值或更换 API Key。"},
        {"[502] bad gateway", "LLM 服务暂不可用。请稍后再试。"},
        {"code 1234 and 600",
         "测试未通过(原始错误：code 1234 and 600)。如持续失败，请检查 API Key 有效性或联系 provider 客服。"},
        {"TypeError: Fetch Failed", "无法连接到 provider 服务。请检查网络后重试。"},
        {"connect ECONNREFUSED", "无法连接到 provider 服务。请检查网络后重试。"},
        {"Load failed",
         "测试未通过(原始错误：Load failed)。如持续失败，请检查 API Key 有效性或联系 provider 客服。"},
    };
    for (const auto& [text, expected] : cases)
        EXPECT_EQ(describeLlmTestError(text), expected) << text;
}

TEST_F(Gateway, CatalogueIsKeptForFiveMinutesAndFailuresAreNot) {
    testing::TestServer catalogService;
    std::atomic<int> fetches{0};
    std::atomic<int> status{200};
    catalogService.server().Get(
        "/api/platform/catalog", [&](const httplib::Request&, httplib::Response& res) {
            ++fetches;
            res.status = status;
            // baseUrl is there to be dropped: the catalogue expected below has only slug, name and
            // models.
            res.set_content(
                R"({"providers":[{"slug":"p","name":"P","baseUrl":"x","models":[{"slug":"m","name":"M"}]}]})",
                "application/json");
        });
    catalogService.start();
    core::ApiClient api(catalogService.url(), engine->tokens(), engine->events());

    LlmCatalog::Clock::time_point now{};
    LlmCatalog catalog([&] { return now; });
    // The failed fetch throws before anything is stored, so the next get() has to ask again, which
    // makes two fetches.
    status = 503;
    EXPECT_THROW(catalog.get(api), ApiException);
    status = 200;
    const Json first = catalog.get(api);
    EXPECT_EQ(first,
              Json::parse(R"({"providers":[{"slug":"p","name":"P","models":[{"slug":"m","name":"M"}]}]})"));
    EXPECT_EQ(fetches, 2);
    // At 299 seconds the copy still counts; at exactly 300 its age is no longer less than five
    // minutes, and the third fetch follows.
    now += std::chrono::seconds(299);
    EXPECT_EQ(catalog.get(api), first);
    EXPECT_EQ(fetches, 2);
    now += std::chrono::seconds(1);
    catalog.get(api);
    EXPECT_EQ(fetches, 3);
}

TEST_F(Gateway, CatalogueAndUsageCommandsAnswerFromTheService) {
    // Runs both requests as engine commands instead of calling the classes directly, so their
    // wiring to the service is covered as well.
    EXPECT_EQ(result("llmCatalog")["providers"][0]["models"][0]["slug"], "own-model");
    const Json usage = result("llmUsage");
    EXPECT_EQ(usage["quota"], 0);
    EXPECT_EQ(usage["used"], 0);
}

} // namespace
} // namespace brimvale::ai
