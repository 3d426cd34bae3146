// SPDX-License-Identifier: MIT
#include "service/testing/json_call.h"
#include "service/testing/service_process.h"
#include "support/http_client.h"
#include "support/sqlite_db.h"
#include "testing/temp_dir.h"

#include <gtest/gtest.h>

#include <chrono>
#include <thread>

namespace brimvale::service {
namespace {

using json::Json;
using testing::jsonCall;
using testing::ServiceProcess;

// Tests the account routes from outside, by sending HTTP requests to a running service process and
// checking status codes and JSON answers. Most tests register an account, then use the returned
// tokens or the same password in later calls, so the order within a test matters. Two tests open
// the SQLite file directly, one to see what is stored and one to put back an old email key. The
// expiry test starts its own process with short lifetimes and waits for real time to pass.
const char* kPassword = "Correct-Horse-9";

// GoogleTest builds a new fixture object for each test, so each one starts its own service
// process.
class AuthRoutes : public ::testing::Test {
  protected:
    ServiceProcess service;

    // Leaving out the body sends none, which differs from sending an empty object. An empty token
    // stands for a request without a sign-in.
    testing::JsonAnswer call(const std::string& method, const std::string& path,
                             const std::optional<Json>& body = std::nullopt, const std::string& token = {}) {
        return jsonCall(service.url(), method, path, body, token);
    }
};

// Follows two sessions of one account, one from registering and one from signing in, to show that
// signing out ends just the second.
TEST_F(AuthRoutes, RegisterLoginRefreshMeLogoutLifecycle) {
    auto reg = call("POST", "/api/auth/register",
                    Json{{"email", "Alice@Example.com"}, {"password", kPassword}, {"nickname", "  爱丽丝 "}});
    // ASSERT and not EXPECT, because the tokens read below exist only in a successful answer.
    ASSERT_EQ(reg.status, 201) << reg.text;
    ASSERT_TRUE(reg.body["access_token"].is_string());
    ASSERT_TRUE(reg.body["refresh_token"].is_string());
    EXPECT_NE(reg.body["access_token"], reg.body["refresh_token"]);

    auto me = call("GET", "/api/auth/me", std::nullopt, reg.body["access_token"].get<std::string>());
    ASSERT_EQ(me.status, 200) << me.text;
    // The address comes back with the case it was typed in, although lookups ignore case. The
    // nickname has lost the blanks around it.
    EXPECT_EQ(me.body["email"], "Alice@Example.com");
    EXPECT_EQ(me.body["nickname"], "爱丽丝");
    EXPECT_EQ(me.body["id"].get<std::string>().size(), 36u);
    EXPECT_TRUE(me.body["created_at"].is_string());

    // The email matches whatever its case.
    auto login =
        call("POST", "/api/auth/login", Json{{"email", " alice@EXAMPLE.com"}, {"password", kPassword}});
    ASSERT_EQ(login.status, 200) << login.text;
    // These tokens belong to the second session; those in reg stay with the first.
    const std::string refresh = login.body["refresh_token"];
    const std::string access = login.body["access_token"];

    auto renewed = call("POST", "/api/auth/refresh", Json{{"refresh_token", refresh}});
    ASSERT_EQ(renewed.status, 200) << renewed.text;
    const std::string newAccess = renewed.body["access_token"];
    EXPECT_NE(newAccess, access);
    // The renewed token leads to the same account as the registration's token.
    EXPECT_EQ(call("GET", "/api/auth/me", std::nullopt, newAccess).body["id"], me.body["id"]);

    // Sent without a body, so the service has to find the session from the access token alone.
    ASSERT_EQ(call("POST", "/api/auth/logout", std::nullopt, access).status, 200);
    // Signing out ends the session: its refresh token and every access token of it.
    EXPECT_EQ(call("POST", "/api/auth/refresh", Json{{"refresh_token", refresh}}).status, 401);
    EXPECT_EQ(call("GET", "/api/auth/me", std::nullopt, access).status, 401);
    // newAccess was never sent to logout. It is refused because it hangs on the same session as
    // access.
    EXPECT_EQ(call("GET", "/api/auth/me", std::nullopt, newAccess).status, 401);
    // The registration's own session is untouched.
    EXPECT_EQ(call("GET", "/api/auth/me", std::nullopt, reg.body["access_token"].get<std::string>()).status,
              200);
}

// Checks for an absent field: a nickname of null would fail here.
TEST_F(AuthRoutes, UserWithoutNicknameHasNoNicknameField) {
    auto reg =
        call("POST", "/api/auth/register", Json{{"email", "bob@example.com"}, {"password", kPassword}});
    ASSERT_EQ(reg.status, 201);
    auto me = call("GET", "/api/auth/me", std::nullopt, reg.body["access_token"].get<std::string>());
    EXPECT_FALSE(me.body.contains("nickname")) << me.text;
}

TEST_F(AuthRoutes, EmailIsUniqueIgnoringCase) {
    ASSERT_EQ(
        call("POST", "/api/auth/register", Json{{"email", "carol@example.com"}, {"password", kPassword}})
            .status,
        201);
    // A different password is used, so the 409 can come only from the address.
    auto again = call("POST", "/api/auth/register",
                      Json{{"email", "CAROL@example.com"}, {"password", "Other-pass-1"}});
    EXPECT_EQ(again.status, 409);
    EXPECT_FALSE(again.detail().empty());
}

TEST_F(AuthRoutes, WrongCredentialsDoNotSayWhichPartWasWrong) {
    ASSERT_EQ(call("POST", "/api/auth/register", Json{{"email", "dave@example.com"}, {"password", kPassword}})
                  .status,
              201);
    // One request has a known address with a wrong password, the other an unknown address with a
    // password that is valid elsewhere. Status and message must be equal, or the answer would
    // reveal which addresses are registered.
    auto wrongPassword =
        call("POST", "/api/auth/login", Json{{"email", "dave@example.com"}, {"password", "nope"}});
    auto unknownEmail =
        call("POST", "/api/auth/login", Json{{"email", "nobody@example.com"}, {"password", kPassword}});
    EXPECT_EQ(wrongPassword.status, 401);
    EXPECT_EQ(unknownEmail.status, 401);
    EXPECT_EQ(wrongPassword.detail(), unknownEmail.detail());
    EXPECT_FALSE(wrongPassword.detail().empty());
}

TEST_F(AuthRoutes, RejectsMissingUnknownAndMalformedTokens) {
    // Sync and backup routes are included because they must refuse such tokens in the same way as
    // the account routes.
    const std::vector<std::pair<std::string, std::string>> protectedRoutes = {
        {"GET", "/api/auth/me"},
        {"POST", "/api/auth/logout"},
        {"GET", "/api/sync/state"},
        {"GET", "/api/backup/library/list"},
        {"GET", "/api/backup/library/salt"},
    };
    for (const auto& [method, path] : protectedRoutes) {
        // The three tokens are none at all, one of the wrong shape, and 43 letters. 43 is the
        // length of a real token, so the last one looks genuine and can fail only when it is
        // looked up.
        for (const std::string& token : {std::string(), std::string("not-a-token"), std::string(43, 'A')}) {
            // POST routes get a valid empty object, so that the 401 is about the token and not
            // about the body.
            auto answer = call(method, path,
                               method == "POST" ? std::optional<Json>(Json::object()) : std::nullopt, token);
            EXPECT_EQ(answer.status, 401) << method << " " << path << " token '" << token << "'";
            EXPECT_FALSE(answer.detail().empty()) << path;
        }
    }
    // The refresh route takes its token from the body and not from the header, so it is checked
    // apart from the list.
    EXPECT_EQ(call("POST", "/api/auth/refresh", Json{{"refresh_token", "unknown"}}).status, 401);
}

TEST_F(AuthRoutes, RefusesMalformedBodiesWithDetail) {
    struct Case {
        const char* what;
        std::string path;
        std::string body;
    };
    const std::vector<Case> cases = {
        {"not JSON", "/api/auth/register", "{email"},
        {"not an object", "/api/auth/register", "[1,2]"},
        {"no email", "/api/auth/register", R"({"password":"Correct-Horse-9"})"},
        {"email without @", "/api/auth/register", R"({"email":"alice","password":"Correct-Horse-9"})"},
        {"empty password", "/api/auth/register", R"({"email":"a@b.c","password":""})"},
        {"password not text", "/api/auth/register", R"({"email":"a@b.c","password":12})"},
        {"nickname too long", "/api/auth/register",
         R"({"email":"a@b.c","password":"Correct-Horse-9","nickname":"123456789012345678901234567890123"})"},
        {"login without password", "/api/auth/login", R"({"email":"a@b.c"})"},
        {"refresh without token", "/api/auth/refresh", R"({})"},
    };
    for (const auto& c : cases) {
        // Built by hand because the call helper takes a JSON value and could not send a broken
        // text such as "{email".
        http::Request request;
        request.method = "POST";
        request.url = service.url() + c.path;
        request.headers = {{"Content-Type", "application/json"}};
        request.body = c.body;
        const auto response = http::send(request);
        EXPECT_EQ(response.status, 400) << c.what << ": " << response.body;
        // Even a body that is not JSON has to be answered with JSON that carries a text in
        // "detail".
        const auto parsed = json::parse(response.body);
        EXPECT_TRUE(parsed && (*parsed)["detail"].is_string()) << c.what;
    }
}

TEST_F(AuthRoutes, AnAddressIsOneAccountWhateverItsCaseAndComposition) {
    // Composed Ü, ï, ä as typed on most keyboards.
    auto reg = call("POST", "/api/auth/register",
                    Json{{"email", "\xC3\x9Cn\xC3\xAF"
                                   "code@Ex\xC3\xA4mple.com"},
                         {"password", kPassword}});
    ASSERT_EQ(reg.status, 201) << reg.text;
    const std::string id = reg.body["user"]["id"];
    // The decomposed forms write a plain letter followed by U+0308, bytes CC 88, where the
    // composed Ü is C3 9C. The literals are split because a hex escape takes in all hex digits
    // that follow: in "\xAFcode" it would swallow the c.
    const std::vector<std::string> spellings = {
        "\xC3\xBCn\xC3\xAF"
        "code@ex\xC3\xA4mple.com", // lower case
        "\xC3\x9CN\xC3\x8F"
        "CODE@EX\xC3\x84MPLE.COM", // upper case
        "U\xCC\x88ni\xCC\x88"
        "code@Exa\xCC\x88mple.com", // decomposed
        "u\xCC\x88NI\xCC\x88"
        "code@EXA\xCC\x88MPLE.com", // decomposed, mixed case
    };
    for (const auto& email : spellings) {
        // Each spelling must be refused as a new account and accepted for signing in. Together
        // this shows that registering and signing in derive the same key.
        EXPECT_EQ(call("POST", "/api/auth/register", Json{{"email", email}, {"password", kPassword}}).status,
                  409)
            << email;
        auto login = call("POST", "/api/auth/login", Json{{"email", email}, {"password", kPassword}});
        ASSERT_EQ(login.status, 200) << email << ": " << login.text;
        EXPECT_EQ(login.body["user"]["id"], id) << email;
    }
}

TEST_F(AuthRoutes, RefusesAddressesWithInvisibleOrSpaceCharacters) {
    // The special characters consist of bytes from 0x80 up, which the byte check in plausibleEmail
    // lets through, so refusing them depends on normalizedEmail. The word joiner stands at the
    // very end and must lead to a refusal, not be trimmed away.
    const std::vector<std::string> addresses = {
        "zero\xE2\x80\x8Bwidth@example.com", // U+200B zero width space
        "no-break@exa\xC2\xA0mple.com",      // U+00A0
        "wide\xE3\x80\x80space@example.com", // U+3000 ideographic space
        "joiner@example.com\xE2\x81\xA0",    // U+2060 word joiner
        "bidi\xE2\x80\xAEmoc@example.com",   // U+202E right-to-left override
        "filler\xE3\x85\xA4@example.com",    // U+3164 Hangul filler
    };
    for (const auto& email : addresses) {
        auto reg = call("POST", "/api/auth/register", Json{{"email", email}, {"password", kPassword}});
        EXPECT_EQ(reg.status, 400) << email << ": " << reg.text;
    }
}

// Runs two services in turn on one database file and changes the stored key between them, to
// imitate an account made under the older rule.
TEST(AuthEmailKeys, AccountsMadeUnderTheAsciiRuleStillSignIn) {
    brimvale::testing::TempDir dir;
    const std::string db = dir.file("service.sqlite3");
    const std::string email = "\xC3\x9C"
                              "ber@Example.com"; // Über
    {
        // The block destroys the first service before the file is edited.
        ServiceProcess first({"--db", db});
        ASSERT_EQ(jsonCall(first.url(), "POST", "/api/auth/register",
                           Json{{"email", email}, {"password", kPassword}})
                      .status,
                  201);
    }
    {
        // The key as the ASCII-only rule wrote it.
        sqlite::Database database(db);
        // The old rule lowered the E of Example but left Ü alone. No WHERE is needed, since the
        // file holds a single account.
        database.prepare("UPDATE accounts SET email_key = ?")
            .bind(1, "\xC3\x9C"
                     "ber@example.com")
            .run();
    }
    // Building the store at start-up runs rekeyEmails, which should turn the key into the one with
    // ü.
    ServiceProcess second({"--db", db});
    auto login = jsonCall(second.url(), "POST", "/api/auth/login",
                          Json{{"email", "\xC3\xBC"
                                         "ber@example.com"},
                               {"password", kPassword}});
    EXPECT_EQ(login.status, 200) << login.text;
    // The account must also block new sign-ups under its current key, here with another mix of
    // upper and lower case.
    EXPECT_EQ(jsonCall(second.url(), "POST", "/api/auth/register",
                       Json{{"email", "\xC3\xBC"
                                      "BER@example.com"},
                            {"password", kPassword}})
                  .status,
              409);
}

TEST_F(AuthRoutes, StoresOnlyHashesOfPasswordsAndTokens) {
    auto reg =
        call("POST", "/api/auth/register", Json{{"email", "erin@example.com"}, {"password", kPassword}});
    ASSERT_EQ(reg.status, 201);
    // Opens the file of the running service, so the check sees the stored rows and not what the
    // service says about them.
    sqlite::Database db(service.dataDir() + "/service.sqlite3");
    auto account = db.prepare("SELECT password_hash FROM accounts");
    ASSERT_TRUE(account.step());
    // rfind with position 0 tests for a prefix. The Argon2id marker shows that the column holds a
    // password hash string.
    EXPECT_EQ(account.text(0).rfind("$argon2id$", 0), 0u);
    EXPECT_EQ(account.text(0).find(kPassword), std::string::npos);
    // Both columns are compared with both tokens, so a plain token stored in the wrong table would
    // be noticed too.
    for (const char* sql : {"SELECT refresh_hash FROM sessions", "SELECT token_hash FROM access_tokens"}) {
        auto s = db.prepare(sql);
        while (s.step()) {
            EXPECT_NE(s.text(0), reg.body["access_token"].get<std::string>());
            EXPECT_NE(s.text(0), reg.body["refresh_token"].get<std::string>());
        }
    }
}

TEST(AuthTokenExpiry, ExpiredAccessTokenIsRefusedAndExpiredRefreshCannotRenew) {
    // The access token lives 1 second and the refresh token 2, which leaves a span in which only
    // the refresh token is still good.
    ServiceProcess service({"--access-ttl", "1", "--refresh-ttl", "2"});
    auto reg = jsonCall(service.url(), "POST", "/api/auth/register",
                        Json{{"email", "frank@example.com"}, {"password", kPassword}});
    ASSERT_EQ(reg.status, 201);
    const std::string access = reg.body["access_token"], refresh = reg.body["refresh_token"];
    // At about 1.1 seconds the access token has expired and the refresh token has about 0.9
    // seconds left.
    std::this_thread::sleep_for(std::chrono::milliseconds(1100));
    EXPECT_EQ(jsonCall(service.url(), "GET", "/api/auth/me", std::nullopt, access).status, 401);
    auto renewed = jsonCall(service.url(), "POST", "/api/auth/refresh", Json{{"refresh_token", refresh}});
    ASSERT_EQ(renewed.status, 200);
    // The renewed token counts its one second from the renewal, so it is used right away and not
    // after the next wait.
    EXPECT_EQ(
        jsonCall(service.url(), "GET", "/api/auth/me", std::nullopt, renewed.body["access_token"]).status,
        200);
    // Now about 2.1 seconds after registering. The refusal also shows that the renewal in between
    // did not extend the life of the refresh token.
    std::this_thread::sleep_for(std::chrono::milliseconds(1000));
    EXPECT_EQ(jsonCall(service.url(), "POST", "/api/auth/refresh", Json{{"refresh_token", refresh}}).status,
              401);
}

} // namespace
} // namespace brimvale::service
