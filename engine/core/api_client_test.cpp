// SPDX-License-Identifier: MIT
#include "core/api_client.h"

#include "core/token_store.h"
#include "support/errors.h"
#include "support/event_bus.h"
#include "support/kv_store.h"
#include "testing/memory_secret_store.h"
#include "testing/temp_dir.h"
#include "testing/test_server.h"

#include <gtest/gtest.h>

#include <atomic>
#include <thread>

namespace brimvale::core {
namespace {

using json::Json;

// A scripted service: "/api/data" accepts only the renewed token "A2";
// the refresh endpoint behaves as the test says.
class ApiClientTest : public ::testing::Test {
protected:
    // Two values separate failures that look alike. GrantsWithoutToken answers 200 but leaves out
    // access_token, so the renewal itself fails; GrantsButStill401 hands out A2, yet "/api/data"
    // goes on refusing it, so the failure comes at the retry.
    enum class Refresh { Grants, Refuses, GrantsWithoutToken, GrantsButStill401 };

    void SetUp() override {
        auto& s = server.server();
        s.Get("/api/data", [this](const httplib::Request& req, httplib::Response& res) {
            ++dataCalls;
            // The fixture stores A1, so the first data call of a test gets a 401 and sets off a
            // renewal.
            const bool ok = req.get_header_value("Authorization") == "Bearer A2" && refresh != Refresh::GrantsButStill401;
            res.status = ok ? 200 : 401;
            res.set_content(ok ? R"({"ok":true})" : R"({"detail":"token expired"})", "application/json");
        });
        s.Post("/api/auth/refresh", [this](const httplib::Request& req, httplib::Response& res) {
            ++refreshCalls;
            refreshBody = req.body;
            refreshAuthorization = req.get_header_value("Authorization");
            // A delay keeps the renewal in flight long enough for the 401s of other threads to
            // join it.
            std::this_thread::sleep_for(std::chrono::milliseconds(refreshDelayMs));
            switch (refresh) {
            case Refresh::Grants:
            case Refresh::GrantsButStill401: res.set_content(R"({"access_token":"A2"})", "application/json"); break;
            case Refresh::Refuses: res.status = 401; break;
            case Refresh::GrantsWithoutToken: res.set_content(R"({"token_type":"bearer"})", "application/json"); break;
            }
        });
        // The status comes from the path. "detail" gives a JSON error, "html" a body that is not
        // JSON, and neither an empty body.
        s.Get("/api/status/(\\d+)", [](const httplib::Request& req, httplib::Response& res) {
            res.status = std::stoi(req.matches[1]);
            if (req.has_param("detail")) res.set_content(Json{{"detail", req.get_param_value("detail")}}.dump(), "application/json");
            else if (req.has_param("html")) res.set_content("<html><body>Bad gateway</body></html>", "text/html");
        });
        // Returns the request as it arrived, with the target still encoded, so that tests can
        // check what was really sent.
        s.Get("/api/echo", [](const httplib::Request& req, httplib::Response& res) {
            Json headers = Json::object();
            for (const auto& [k, v] : req.headers) headers[k] = v;
            res.set_content(Json{{"target", req.target}, {"headers", headers}, {"body", req.body}}.dump(), "application/json");
        });
        s.Post("/api/echo", [](const httplib::Request& req, httplib::Response& res) {
            Json headers = Json::object();
            for (const auto& [k, v] : req.headers) headers[k] = v;
            res.set_content(Json{{"target", req.target}, {"headers", headers}, {"body", req.body}}.dump(), "application/json");
        });
        // The handlers are in place before the server starts, and it starts before its address is
        // handed to the client.
        server.start();
        kv = std::make_unique<SqliteKvStore>(dir.file("kv.sqlite3"));
        tokens = std::make_unique<TokenStore>(*kv, secrets, dir.path());
        tokens->store("A1", "R1");
        client = std::make_unique<ApiClient>(server.url(), *tokens, events);
        events.subscribe("session-expired", [this](const std::string&, const Json& d) { expiredReasons.push_back(d["reason"]); });
    }

    // The order of these members matters. They are destroyed in reverse, so the client goes before
    // the token store and the event bus it holds references to.
    testing::TempDir dir;
    testing::TestServer server;
    EventBus events;
    std::unique_ptr<KvStore> kv;
    testing::MemorySecretStore secrets;
    std::unique_ptr<TokenStore> tokens;
    std::unique_ptr<ApiClient> client;
    std::vector<std::string> expiredReasons;
    // Atomic because the handlers run on the server's threads while the test reads and resets
    // these values on its own.
    std::atomic<int> dataCalls{0}, refreshCalls{0};
    std::atomic<Refresh> refresh{Refresh::Grants};
    int refreshDelayMs = 0;
    std::string refreshBody, refreshAuthorization;
};

// A1 is refused, the renewal brings A2 and the retry succeeds: two data calls and one renewal. The
// refresh token R1 stays in the store.
TEST_F(ApiClientTest, RenewsOnceAndRetriesWithTheNewToken) {
    const auto answer = client->apiRequest("/api/data");
    ASSERT_TRUE(answer);
    EXPECT_EQ((*answer)["ok"], true);
    EXPECT_EQ(refreshCalls, 1);
    EXPECT_EQ(dataCalls, 2);
    EXPECT_EQ(refreshBody, R"({"refresh_token":"R1"})");
    // The renewal carries its refresh token in the body and sends no bearer header.
    EXPECT_EQ(refreshAuthorization, "");
    EXPECT_EQ(tokens->accessToken(), "A2");
    EXPECT_EQ(tokens->refreshToken(), "R1");
    EXPECT_TRUE(expiredReasons.empty());
}

// The data call count tells the failures apart: 1 when the renewal fails, since no retry follows,
// and 2 when the retry is refused as well.
TEST_F(ApiClientTest, FailedRenewalsDropTheSession) {
    const struct {
        Refresh behaviour;
        const char* reason;
        int dataCalls;
    } rows[] = {
        {Refresh::Refuses, "refresh_failed", 1},
        {Refresh::GrantsWithoutToken, "refresh_failed", 1},
        {Refresh::GrantsButStill401, "retry_still_401", 2},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.reason);
        // Each row ends with the tokens cleared, so the next one needs them stored again; without
        // them it would stop at "not signed in".
        tokens->store("A1", "R1");
        expiredReasons.clear();
        dataCalls = 0;
        refresh = row.behaviour;
        try {
            client->apiRequest("/api/data");
            ADD_FAILURE() << "expected ApiException";
        } catch (const ApiException& e) {
            EXPECT_EQ(e.status(), 401);
            EXPECT_EQ(e.detail(), "登录已过期，请重新登录");
            EXPECT_STREQ(e.what(), "[401] 登录已过期，请重新登录");
        }
        EXPECT_EQ(dataCalls, row.dataCalls);
        EXPECT_FALSE(tokens->accessToken());
        EXPECT_FALSE(tokens->refreshToken());
        // Comparing the whole list also proves that the event came once per failure.
        EXPECT_EQ(expiredReasons, std::vector<std::string>{row.reason});
    }
}

// Three first calls with A1 and three retries with A2 make 6 data calls. The 300 ms let all three
// threads send A1 before the renewal ends; a thread that started later would read A2 at once and
// make one call instead of two.
TEST_F(ApiClientTest, ConcurrentUnauthorisedCallsShareOneRenewal) {
    refreshDelayMs = 300;
    std::vector<std::thread> threads;
    std::atomic<int> succeeded{0};
    for (int i = 0; i < 3; ++i)
        threads.emplace_back([&] {
            const auto answer = client->apiRequest("/api/data");
            if (answer && (*answer)["ok"] == true) ++succeeded;
        });
    for (auto& t : threads) t.join();
    EXPECT_EQ(succeeded, 3);
    EXPECT_EQ(refreshCalls, 1);
    EXPECT_EQ(dataCalls, 6);
}

TEST_F(ApiClientTest, UnauthorisedWithoutTokenOrWithNoAuthIsNotSignedIn) {
    // The noAuth round comes first because the other one clears the tokens, and the check for an
    // untouched A1 needs them.
    for (bool noAuth : {true, false}) {
        SCOPED_TRACE(noAuth);
        if (!noAuth) tokens->clear();
        ApiOptions options;
        options.noAuth = noAuth;
        try {
            // The service's own "wrong password" text is not passed on: a 401 without a renewal
            // gets the fixed detail.
            client->apiRequest("/api/status/401?detail=wrong%20password", options);
            ADD_FAILURE() << "expected ApiException";
        } catch (const ApiException& e) {
            EXPECT_EQ(e.status(), 401);
            EXPECT_EQ(e.detail(), "未登录");
        }
        EXPECT_EQ(refreshCalls, 0);
        EXPECT_TRUE(expiredReasons.empty());
        if (noAuth) {
            EXPECT_EQ(tokens->accessToken(), "A1"); // untouched
        }
    }
}

TEST_F(ApiClientTest, ReadsAnswersByStatus) {
    EXPECT_FALSE(client->apiRequest("/api/status/204"));
    EXPECT_FALSE(client->apiRequest("/api/status/200")); // empty body
    const struct {
        const char* path;
        int status;
        const char* detail;
    } failures[] = {
        {"/api/status/500?detail=x", 500, "x"},
        {"/api/status/502?html=1", 502, "请求失败 (502)"},
        {"/api/status/404", 404, "请求失败 (404)"},
        {"/api/status/409?detail=salt%20mismatch", 409, "salt mismatch"},
    };
    // A string "detail" in a JSON body becomes the message. The HTML body and the empty one fall
    // back to the general text with the status.
    for (const auto& f : failures) {
        try {
            client->apiRequest(f.path);
            ADD_FAILURE() << f.path;
        } catch (const ApiException& e) {
            EXPECT_EQ(e.status(), f.status) << f.path;
            EXPECT_EQ(e.detail(), f.detail) << f.path;
            EXPECT_EQ(std::string(e.what()), "[" + std::to_string(f.status) + "] " + f.detail);
        }
    }
}

TEST_F(ApiClientTest, SendsJsonBodyTokenAndCallerHeaders) {
    ApiOptions options;
    options.method = "POST";
    options.body = Json{{"email", "a@b.c"}, {"n", 1.0}};
    // The lower-case "accept" must displace the default "Accept" rather than travel beside it.
    options.headers = {{"accept", "text/plain"}, {"X-Extra", "1"}};
    // The path lacks its leading slash on purpose; the echoed target shows that it was added.
    const auto answer = client->apiRequest("api/echo", options);
    ASSERT_TRUE(answer);
    const Json& h = (*answer)["headers"];
    EXPECT_EQ((*answer)["target"], "/api/echo");
    // The whole number 1.0 is expected as "1" in the compact JSON text.
    EXPECT_EQ((*answer)["body"], R"({"email":"a@b.c","n":1})");
    EXPECT_EQ(h["Content-Type"], "application/json");
    EXPECT_EQ(h["Authorization"], "Bearer A1");
    // Looks under both spellings, as the echo keeps the header name in the case it was received.
    EXPECT_EQ(h.value("Accept", h.value("accept", "")), "text/plain");
    EXPECT_EQ(h["X-Extra"], "1");
}

TEST_F(ApiClientTest, BuildsAddressesByTheQueryRules) {
    ApiClient slashBase(server.url() + "/", *tokens, events);
    // The second libraryId replaces the first at its place, so "lib2" stands before afterSeq. The
    // empty and the missing value leave no trace, not even a bare name.
    const Query query{{"libraryId", "lib 1&x"}, {"afterSeq", "0"}, {"empty", ""}, {"missing", std::nullopt},
                      {"libraryId", "lib2"}};
    EXPECT_EQ(slashBase.buildApiUrl("api/sync/changesets", query),
              server.url() + "/api/sync/changesets?libraryId=lib2&afterSeq=0");
    // The space becomes "+", the slash "%2F", and "é" two escapes, one for each UTF-8 byte.
    EXPECT_EQ(slashBase.buildApiUrl("/api/x", {{"q", "a b/é"}}), server.url() + "/api/x?q=a+b%2F%C3%A9");
    EXPECT_EQ(slashBase.buildApiUrl("/api/x", {{"empty", ""}}), server.url() + "/api/x");
    ApiOptions options;
    options.query = {{"a", "1"}, {"b", ""}};
    const auto answer = client->apiRequest("/api/echo", options);
    EXPECT_EQ((*answer)["target"], "/api/echo?a=1");
}

TEST_F(ApiClientTest, NoAnswerStaysANetworkError) {
    int port;
    {
        // The inner scope ends this server before its port is used, which leaves a local address
        // where no answer is expected.
        testing::TestServer gone;
        gone.start();
        port = gone.port();
    }
    ApiClient offline("http://127.0.0.1:" + std::to_string(port), *tokens, events);
    EXPECT_THROW(offline.apiRequest("/api/auth/me"), NetworkError);
    ApiClient plainRemote("http://api.example.com", *tokens, events);
    EXPECT_THROW(plainRemote.apiRequest("/api/auth/me"), NetworkError);
}

} // namespace
} // namespace brimvale::core
