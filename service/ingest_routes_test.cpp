// SPDX-License-Identifier: MIT
#include "service/testing/json_call.h"
#include "service/testing/service_process.h"
#include "testing/test_server.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <thread>

namespace brimvale::service {
namespace {

using json::Json;
using testing::JsonAnswer;
using testing::jsonCall;
using testing::ServiceProcess;

// Web pages and an OpenAI-compatible model, served by the test on loopback.
class IngestRoutes : public ::testing::Test {
  protected:
    brimvale::testing::TestServer web;
    // Atomic because the server's handlers use these on their own threads while the test reads and
    // sets them.
    std::atomic<int> modelCalls{0};
    std::atomic<int> modelStatus{200};

    // Each route stands for one outcome of a fetch. They are all registered before the server
    // starts.
    IngestRoutes() {
        auto& s = web.server();
        // Every part feeds one expectation: the title has an entity to decode, the keywords become
        // tags, the h2 becomes the key point, and the nav text must stay out of the summary.
        s.Get("/article", [](const httplib::Request&, httplib::Response& res) {
            res.set_content(
                "<html lang=\"en\"><head><title>Tea &amp; Coffee</title><meta name=\"keywords\" content=\"tea, coffee\">"
                "</head><body><nav>menu</nav><main><h2>Brewing</h2>"
                "<p>Tea is brewed <b>&lt;hot&gt;</b> in water.</p><p>Coffee too.</p></main></body></html>",
                "text/html; charset=utf-8");
        });
        s.Get("/moved",
              [](const httplib::Request&, httplib::Response& res) { res.set_redirect("/article"); });
        // The body is 5007 bytes, above the limit of 2000 that the refusal test sets.
        s.Get("/big", [](const httplib::Request&, httplib::Response& res) {
            res.set_content("<p>" + std::string(5000, 'x') + "</p>", "text/html");
        });
        // Answers after 1.5 seconds, past the one-second timeout of the refusal test.
        s.Get("/slow", [](const httplib::Request&, httplib::Response& res) {
            std::this_thread::sleep_for(std::chrono::milliseconds(1500));
            res.set_content("<p>late</p>", "text/html");
        });
        s.Get("/missing", [](const httplib::Request&, httplib::Response& res) { res.status = 404; });
        // Sent with a success status, so that only the content type can be the reason for a
        // refusal.
        s.Get("/image", [](const httplib::Request&, httplib::Response& res) {
            res.set_content("GIF89a", "image/gif");
        });
        s.Post("/v1/chat/completions", [this](const httplib::Request&, httplib::Response& res) {
            ++modelCalls;
            // The body stays the same whatever the status, so with 500 the fallback is due to the
            // status and not to a broken answer.
            res.status = modelStatus;
            // The words before the brace check that the object is cut out of surrounding text.
            const std::string answer =
                R"(好的：{"title":"茶与咖啡","summary":"关于冲泡的摘要","keyPoints":["水温"],"tags":["饮品"]})";
            res.set_content(json::toCompactText(
                                Json{{"choices", Json::array({Json{{"message", {{"content", answer}}}}})}}),
                            "application/json");
        });
        web.start();
    }

    // One fixed address is enough, as each test starts its own service and registers once. If
    // registration fails the token is empty and the next expected status does not come.
    static std::string register_(ServiceProcess& service) {
        return jsonCall(service.url(), "POST", "/api/auth/register",
                        Json{{"email", "ingest@example.com"}, {"password", "Correct-Horse-9"}})
            .body.value("access_token", "");
    }

    static JsonAnswer ingest(ServiceProcess& service, const std::string& token, const std::string& url) {
        return jsonCall(service.url(), "POST", "/api/ingest/url", Json{{"url", url}}, token);
    }
};

TEST_F(IngestRoutes, ExtractsThePageDeterministicallyWithoutAModel) {
    // The pages are on loopback, which the service refuses by default. No model is named, so the
    // extraction must be the answer.
    ServiceProcess service({"--allow-private-fetch"});
    const std::string token = register_(service);
    // One call covers the trimming of blanks around the address and the following of a redirect.
    auto answer = ingest(service, token, "  " + web.url() + "/moved  ");
    ASSERT_EQ(answer.status, 200) << answer.text;
    const Json& parsed = answer.body["parsedContent"];
    EXPECT_EQ(parsed["title"], "Tea & Coffee");
    // The escaped angle brackets come back as text, the bold tag leaves no trace, and the two
    // paragraphs are joined by a space.
    EXPECT_EQ(parsed["summary"], "Tea is brewed <hot> in water. Coffee too.");
    EXPECT_EQ(parsed["keyPoints"], Json::array({"Brewing"}));
    EXPECT_EQ(parsed["tags"], Json::array({"tea", "coffee"}));
    EXPECT_EQ(answer.body["source"], "extract");
    // Compares the whole object, so an additional field would fail here as well.
    EXPECT_EQ(answer.body["page"], Json({{"language", "en"}}));
}

TEST_F(IngestRoutes, UsesThePlatformModelWhenConfiguredAndFallsBackWhenItFails) {
    ServiceProcess service(
        {"--allow-private-fetch", "--llm-base-url", web.url() + "/v1", "--llm-model", "m"});
    const std::string token = register_(service);
    auto answer = ingest(service, token, web.url() + "/article");
    ASSERT_EQ(answer.status, 200) << answer.text;
    // None of these values occur in the page, so they can only come from the model.
    EXPECT_EQ(answer.body["parsedContent"], Json({{"title", "茶与咖啡"},
                                                  {"summary", "关于冲泡的摘要"},
                                                  {"keyPoints", {"水温"}},
                                                  {"tags", {"饮品"}}}));
    EXPECT_EQ(modelCalls, 1);
    // Ingest draws on the same monthly count as chat, read here through the usage route.
    EXPECT_EQ(jsonCall(service.url(), "GET", "/api/llm/usage", std::nullopt, token).body["used"], 1);

    // The same service and page again: only the model's status has changed, so the page's own
    // title must return.
    modelStatus = 500;
    auto fallback = ingest(service, token, web.url() + "/article");
    ASSERT_EQ(fallback.status, 200) << fallback.text;
    EXPECT_EQ(fallback.body["parsedContent"]["title"], "Tea & Coffee");
}

// The same machine is written as an address, as a host name and as an IPv6 literal, so a check on
// the spelling of one form would not be enough. The status has to be 400, not the 502 of a failed
// fetch.
TEST_F(IngestRoutes, RefusesLoopbackAddressesUnlessAllowed) {
    ServiceProcess service;
    const std::string token = register_(service);
    for (const std::string& url :
         {web.url() + "/article", "http://localhost:" + std::to_string(web.port()) + "/article",
          "http://[::1]:" + std::to_string(web.port()) + "/"}) {
        auto answer = ingest(service, token, url);
        EXPECT_EQ(answer.status, 400) << url << ": " << answer.text;
        EXPECT_FALSE(answer.detail().empty());
    }
}

TEST_F(IngestRoutes, RefusesBadAddressesAndFailedFetchesWithDetail) {
    // The small limits let one service cover the size and timeout cases without large pages or
    // long waits.
    ServiceProcess service({"--allow-private-fetch", "--fetch-max-bytes", "2000", "--fetch-timeout", "1"});
    const std::string token = register_(service);
    // The statuses tell the causes apart: 400 for an address or content the service does not
    // accept, 502 when the site answers with an error, 504 when it takes too long.
    const std::vector<std::pair<std::string, int>> cases = {
        {"file:///etc/passwd", 400},
        {"ftp://example.com/x", 400},
        {"not a url", 400},
        {"", 400},
        {web.url() + "/big", 400},
        {web.url() + "/image", 400},
        {web.url() + "/missing", 502},
        {web.url() + "/slow", 504},
    };
    for (const auto& [url, status] : cases) {
        auto answer = ingest(service, token, url);
        EXPECT_EQ(answer.status, status) << url << ": " << answer.text;
        EXPECT_FALSE(answer.detail().empty()) << url;
    }
    // The address is good and only the token is missing, so the 401 comes from the sign-in check.
    EXPECT_EQ(
        jsonCall(service.url(), "POST", "/api/ingest/url", Json{{"url", web.url() + "/article"}}).status,
        401);
}

} // namespace
} // namespace brimvale::service
