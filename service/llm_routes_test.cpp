// SPDX-License-Identifier: MIT
#include "service/testing/json_call.h"
#include "service/testing/service_process.h"
#include "support/file_io.h"
#include "testing/temp_dir.h"
#include "testing/test_server.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <mutex>
#include <thread>

namespace brimvale::service {
namespace {

using json::Json;
using testing::JsonAnswer;
using testing::jsonCall;
using testing::ServiceProcess;

// Drives a running service against a scripted model server on loopback and checks each exchange
// from both ends: the reply the client gets and the request the model was sent. The fixture writes
// the key and catalogue files before it starts the service, and points both the platform and the
// one catalogue provider at the same model server. The model name and the Authorization header
// therefore tell which way a call went. A test scripts the answer first, then posts, then looks at
// what was recorded.
const std::string kPlatformKey = "sk-platform-secret-1234";
// Differs from the platform key, so a mix-up shows in the header. Both are also searched for in
// the service's log.
const std::string kUserKey = "sk-user-own-key-5678";

// An OpenAI-compatible model server that answers what the test tells it and
// remembers what it was sent.
class ScriptedModel {
  public:
    ScriptedModel() {
        m_server.server().Post("/v1/chat/completions",
                               [this](const httplib::Request& req, httplib::Response& res) {
                                   // The handler runs on server threads, and this lock guards the
                                   // script as well as the record of the last request.
                                   std::unique_lock lock(m_mutex);
                                   if (m_delay.count() > 0) {
                                       const auto delay = m_delay;
                                       // Released for the sleep; otherwise overlapping calls would
                                       // wait for one another here and the test could not read the
                                       // counters. The delay is copied first, since it may change
                                       // once the lock is gone.
                                       lock.unlock();
                                       std::this_thread::sleep_for(delay);
                                       lock.lock();
                                   }
                                   // A body that is not JSON is recorded as null, so the test's
                                   // comparison fails instead of the handler.
                                   m_lastBody = json::parse(req.body).value_or(Json());
                                   m_lastAuthorization = req.get_header_value("Authorization");
                                   ++m_calls;
                                   // Read after the sleep, so an answer changed during the delay
                                   // applies to calls already waiting.
                                   res.status = m_status;
                                   res.set_content(m_answer, "application/json");
                               });
        m_server.start();
    }
    // Ends in "/v1"; the service adds the rest of the path registered above.
    std::string baseUrl() const { return m_server.url() + "/v1"; }
    // Holds for every later call until it is replaced. One lock covers both values, so no call
    // sees a new status with an old body.
    void answer(int status, const std::string& body) {
        std::lock_guard lock(m_mutex);
        m_status = status;
        m_answer = body;
    }
    // The smallest completion that carries text: one choice with an assistant message.
    void answerContent(const std::string& content) {
        answer(200, json::toCompactText(Json{
                        {"choices",
                         Json::array({Json{{"message", {{"role", "assistant"}, {"content", content}}}}})}}));
    }
    // Each answer comes this much later, so that calls overlap.
    void delay(std::chrono::milliseconds value) {
        std::lock_guard lock(m_mutex);
        m_delay = value;
    }
    // Returns a copy, so the caller can inspect it without holding the lock.
    Json lastBody() {
        std::lock_guard lock(m_mutex);
        return m_lastBody;
    }
    std::string lastAuthorization() {
        std::lock_guard lock(m_mutex);
        return m_lastAuthorization;
    }
    // Counts each request that arrived, also those answered with an error, so an unchanged count
    // proves the service refused by itself.
    int calls() {
        std::lock_guard lock(m_mutex);
        return m_calls;
    }

  private:
    brimvale::testing::TestServer m_server;
    std::mutex m_mutex;
    int m_status = 200;
    std::string m_answer;
    Json m_lastBody;
    std::string m_lastAuthorization;
    int m_calls = 0;
    std::chrono::milliseconds m_delay{0};
};

class LlmRoutes : public ::testing::Test {
  protected:
    // Declared before the service and so destroyed after it: the process is gone before its files
    // and its model server are.
    ScriptedModel model;
    brimvale::testing::TempDir dir;
    std::unique_ptr<ServiceProcess> service;
    std::string token;

    void SetUp() override {
        // The newline at the end checks that the service trims the key file, because the header is
        // later compared exactly.
        files::writeAtomic(dir.file("key"), kPlatformKey + "\n");
        // The cap of 8192 lies below the 16000 tokens chat asks for, so the lowering can be seen.
        const Json catalog{
            {"providers", Json::array({Json{{"slug", "scripted"},
                                            {"name", "Scripted"},
                                            {"baseUrl", model.baseUrl()},
                                            {"models", Json::array({Json{{"slug", "own-model"},
                                                                         {"name", "Own"},
                                                                         {"maxOutputTokens", 8192}}})}}})}};
        files::writeAtomic(dir.file("catalog.json"), json::toText(catalog));
        // Started only after both files exist. The quota of 2 lets a test spend the whole month
        // with two calls.
        service = std::make_unique<ServiceProcess>(std::vector<std::string>{
            "--llm-base-url", model.baseUrl(), "--llm-model", "platform-model", "--llm-api-key-file",
            dir.file("key"), "--llm-monthly-quota", "2", "--catalog", dir.file("catalog.json")});
        token = jsonCall(service->url(), "POST", "/api/auth/register",
                         Json{{"email", "llm@example.com"}, {"password", "Correct-Horse-9"}})
                    .body.value("access_token", "");
    }

    JsonAnswer post(const std::string& path, const Json& body) {
        return jsonCall(service->url(), "POST", path, body, token);
    }

    // A valid request for either mode, which tests send as it is or break in one place. The
    // "endpoint" field is one the chat handler does not read, so each chat also shows that unknown
    // fields are accepted.
    static Json chat(const std::string& mode) {
        Json body{{"mode", mode},
                  {"messages", Json::array({Json{{"role", "system"}, {"content", "你是助手"}},
                                            Json{{"role", "user"}, {"content", "总结一下"}}})},
                  {"temperature", 0.3},
                  {"maxTokens", 16000},
                  {"endpoint", "wiki_ingest"}};
        if (mode == "byok") {
            body["provider"] = "scripted";
            body["model"] = "own-model";
            body["apiKey"] = kUserKey;
        }
        return body;
    }
};

// Three chats against a quota of 2: two get through and the third is refused.
TEST_F(LlmRoutes, PlatformChatForwardsTheCallAndCountsItAgainstTheQuota) {
    model.answerContent("模型的回答");
    auto answer = post("/api/llm/chat", chat("platform"));
    ASSERT_EQ(answer.status, 200) << answer.text;
    EXPECT_EQ(answer.body["content"], "模型的回答");

    // What the model received, to show that the messages and settings arrive unchanged.
    const Json sent = model.lastBody();
    EXPECT_EQ(sent["model"], "platform-model");
    EXPECT_EQ(sent["messages"], chat("platform")["messages"]);
    EXPECT_EQ(sent["temperature"], 0.3);
    // No output limit is set for the platform model here, so the 16000 is sent as asked, unlike in
    // the own-key test.
    EXPECT_EQ(sent["max_tokens"], 16000);
    EXPECT_EQ(model.lastAuthorization(), "Bearer " + kPlatformKey);

    ASSERT_EQ(post("/api/llm/chat", chat("platform")).status, 200);
    auto overQuota = post("/api/llm/chat", chat("platform"));
    EXPECT_EQ(overQuota.status, 429);
    EXPECT_FALSE(overQuota.detail().empty());
    // Still two calls, so the refusal came before the model was contacted.
    EXPECT_EQ(model.calls(), 2);

    auto usage = jsonCall(service->url(), "GET", "/api/llm/usage", std::nullopt, token);
    EXPECT_EQ(usage.body["quota"], 2);
    EXPECT_EQ(usage.body["used"], 2);
    EXPECT_EQ(usage.body["remaining"], 0);
    // The month depends on when the test runs, so only its length is checked.
    EXPECT_EQ(usage.body["currentMonth"].get<std::string>().size(), 7u);
}

TEST_F(LlmRoutes, ConcurrentPlatformCallsCannotOverrunTheQuota) {
    model.answerContent("ok");
    // Keeps the first calls open while the others arrive. If use were counted only after an
    // answer, all six would find the quota unspent.
    model.delay(std::chrono::milliseconds(300));
    std::mutex mutex;
    std::vector<int> statuses;
    std::vector<std::thread> callers;
    for (int i = 0; i < 6; ++i)
        callers.emplace_back([&] {
            // Posted before the lock is taken; under it the callers would run one at a time and
            // never compete.
            const int status = post("/api/llm/chat", chat("platform")).status;
            std::lock_guard lock(mutex);
            statuses.push_back(status);
        });
    // All threads have to be done before the statuses are read without the lock.
    for (auto& t : callers)
        t.join();
    // Two and four make up all six, so a 503 for want of an upstream slot would fail the test too.
    EXPECT_EQ(std::count(statuses.begin(), statuses.end(), 200), 2);
    EXPECT_EQ(std::count(statuses.begin(), statuses.end(), 429), 4);
    EXPECT_EQ(model.calls(), 2);
}

TEST_F(LlmRoutes, FailedPlatformCallsAreGivenBackAndTheTestCallIsCounted) {
    auto used = [this] {
        return jsonCall(service->url(), "GET", "/api/llm/usage", std::nullopt, token).body["used"].get<int>();
    };
    model.answer(500, R"({"error":{"message":"down"}})");
    EXPECT_EQ(post("/api/llm/chat", chat("platform")).status, 502);
    // An empty key and a null provider select the platform, so this failure also concerns a
    // reservation.
    EXPECT_FALSE(
        post("/api/llm/test", Json{{"apiKey", ""}, {"provider", nullptr}}).body["success"].get<bool>());
    // One failed chat and one failed test, and neither is left in the count.
    EXPECT_EQ(used(), 0);

    model.answerContent("pong");
    EXPECT_TRUE(
        post("/api/llm/test", Json{{"apiKey", ""}, {"provider", nullptr}}).body["success"].get<bool>());
    // A successful test costs one call, just as a chat does.
    EXPECT_EQ(used(), 1);
    ASSERT_EQ(post("/api/llm/chat", chat("platform")).status, 200);
    EXPECT_EQ(used(), 2);
    // The quota is spent: the platform test is refused like a chat, without a call.
    const int calls = model.calls();
    auto refused = post("/api/llm/test", Json{{"apiKey", ""}, {"provider", nullptr}});
    EXPECT_FALSE(refused.body["success"].get<bool>());
    // Finding the text at position 0 means the error starts with it; the other expectation, that
    // no call was made, follows below.
    EXPECT_EQ(refused.body["error"].get<std::string>().rfind("[429]", 0), 0u) << refused.text;
    EXPECT_EQ(model.calls(), calls);
}

// The caller pays the provider directly, so the platform's count has to stay at 0.
TEST_F(LlmRoutes, OwnKeyChatGoesToTheNamedProviderWithTheUsersKeyUncounted) {
    model.answerContent("byok answer");
    auto answer = post("/api/llm/chat", chat("byok"));
    ASSERT_EQ(answer.status, 200) << answer.text;
    EXPECT_EQ(answer.body["content"], "byok answer");
    // Model name, token cap and key all come from the own-key path; the platform would have sent
    // its own model and the full 16000.
    EXPECT_EQ(model.lastBody()["model"], "own-model");
    EXPECT_EQ(model.lastBody()["max_tokens"], 8192); // lowered to the model's cap
    EXPECT_EQ(model.lastAuthorization(), "Bearer " + kUserKey);
    EXPECT_EQ(jsonCall(service->url(), "GET", "/api/llm/usage", std::nullopt, token).body["used"], 0);
}

TEST_F(LlmRoutes, UpstreamFailuresMapToStatusesTheClientActsOnWithoutLeakingKeys) {
    struct Case {
        int upstream;
        int chatStatus;
    };
    // An upstream 401 must not come back as 401: that means "session expired" to the client.
    const std::vector<Case> cases = {{401, 403}, {403, 403}, {402, 402}, {429, 429},
                                     {500, 502}, {503, 502}, {400, 502}};
    for (const auto& c : cases) {
        // The upstream error quotes the user's key, so passing that message on in a reply or the
        // log would be caught below.
        model.answer(c.upstream, json::toCompactText(Json{{"error", {{"message", "bad key " + kUserKey}}}}));
        auto answer = post("/api/llm/chat", chat("byok"));
        EXPECT_EQ(answer.status, c.chatStatus) << c.upstream << ": " << answer.text;
        EXPECT_FALSE(answer.detail().empty()) << c.upstream;
        EXPECT_EQ(answer.text.find(kUserKey), std::string::npos) << c.upstream;

        // The same failure through the test route: the request itself succeeds and the
        // untranslated upstream status stands in brackets, so a 401 is 403 in chat but "[401]"
        // here.
        auto test = post("/api/llm/test", Json{{"apiKey", kUserKey}, {"provider", "scripted"}});
        ASSERT_EQ(test.status, 200) << test.text;
        EXPECT_FALSE(test.body["success"].get<bool>());
        EXPECT_EQ(test.body["error"].get<std::string>().rfind("[" + std::to_string(c.upstream) + "]", 0), 0u)
            << test.text;
        EXPECT_EQ(test.text.find(kUserKey), std::string::npos);
    }
    const std::string log = service->log();
    // Shows first that the log does record these requests; otherwise the missing keys would prove
    // nothing.
    EXPECT_NE(log.find("/api/llm/chat"), std::string::npos);
    EXPECT_EQ(log.find(kUserKey), std::string::npos);
    EXPECT_EQ(log.find(kPlatformKey), std::string::npos);
}

TEST_F(LlmRoutes, ConnectionTestSucceedsForAWorkingKeyAndForThePlatform) {
    model.answerContent("pong");
    auto own = post("/api/llm/test", Json{{"apiKey", kUserKey}, {"provider", "scripted"}});
    EXPECT_EQ(own.body, Json({{"success", true}}));
    EXPECT_EQ(model.lastAuthorization(), "Bearer " + kUserKey);
    // Null for both fields counts the same as leaving them out and tests the platform.
    auto platform = post("/api/llm/test", Json{{"apiKey", nullptr}, {"provider", nullptr}});
    EXPECT_TRUE(platform.body["success"].get<bool>()) << platform.text;
    EXPECT_EQ(model.lastAuthorization(), "Bearer " + kPlatformKey);
}

TEST_F(LlmRoutes, CatalogueListsProvidersWithoutTheirAddresses) {
    auto catalog = jsonCall(service->url(), "GET", "/api/platform/catalog", std::nullopt, token);
    ASSERT_EQ(catalog.status, 200);
    // The whole reply is compared, so the base address or the output cap showing up in it would
    // fail.
    EXPECT_EQ(catalog.body, Json::parse(R"({"providers":[{"slug":"scripted","name":"Scripted",)"
                                        R"("models":[{"slug":"own-model","name":"Own"}]}]})"));
}

TEST_F(LlmRoutes, RefusesMalformedChatRequests) {
    // Takes the body by value and changes one field of that copy. A null value removes the field,
    // so a case here cannot send an explicit null.
    auto with = [](Json body, const char* key, Json value) {
        if (value.is_null())
            body.erase(key);
        else
            body[key] = std::move(value);
        return body;
    };
    // Each case breaks one thing in an otherwise valid request, which ties the 400 to that field.
    // The last one needs a provider that requires a key, as the scripted one does.
    const std::vector<std::pair<const char*, Json>> cases = {
        {"unknown mode", with(chat("platform"), "mode", "free")},
        {"no messages", with(chat("platform"), "messages", nullptr)},
        {"message without content",
         with(chat("platform"), "messages", Json::array({Json{{"role", "user"}}}))},
        {"bad temperature", with(chat("platform"), "temperature", "hot")},
        {"unknown provider", with(chat("byok"), "provider", "nowhere")},
        {"own key missing", with(chat("byok"), "apiKey", nullptr)},
    };
    for (const auto& [what, body] : cases) {
        auto answer = post("/api/llm/chat", body);
        EXPECT_EQ(answer.status, 400) << what << ": " << answer.text;
        EXPECT_FALSE(answer.detail().empty()) << what;
    }
    // The requests were all turned down before any of them reached the model.
    EXPECT_EQ(model.calls(), 0);
}

// Starts without the fixture, as it needs the built-in catalogue and a service with no model
// configured.
TEST(LlmRoutesWithoutPlatform, DefaultCatalogueHasALocalProviderAndPlatformChatIsUnavailable) {
    ServiceProcess service;
    // Sent before any account exists, so it also shows that the catalogue needs no sign-in.
    auto catalog = jsonCall(service.url(), "GET", "/api/platform/catalog");
    bool hasLocal = false;
    for (const auto& p : catalog.body["providers"])
        hasLocal = hasLocal || p["slug"] == "local";
    EXPECT_TRUE(hasLocal);
    auto token = jsonCall(service.url(), "POST", "/api/auth/register",
                          Json{{"email", "p@example.com"}, {"password", "Correct-Horse-9"}})
                     .body["access_token"]
                     .get<std::string>();
    auto answer = jsonCall(
        service.url(), "POST", "/api/llm/chat",
        Json{{"mode", "platform"}, {"messages", Json::array({Json{{"role", "user"}, {"content", "x"}}})}},
        token);
    // The request is well formed and signed in, so the missing platform model is the one reason
    // left for a refusal.
    EXPECT_EQ(answer.status, 503);
    EXPECT_FALSE(answer.detail().empty());
}

} // namespace
} // namespace brimvale::service
