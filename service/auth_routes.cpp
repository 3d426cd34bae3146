// SPDX-License-Identifier: MIT
#include "service/auth_routes.h"

#include "service/route_support.h"
#include "support/secret_bytes.h"

namespace brimvale::service {
namespace {

using json::Json;

// Serves the account endpoints by turning JSON requests into AccountStore calls and the results
// into JSON answers. Handlers check the fields first and throw HttpError with the status and text
// to send. Registering and signing in both end in openSession and return the same session object,
// whose access token is then expected as the bearer token. authenticate turns that token into an
// account id or a 401, and the routes for the current user and for signing out start with it. A
// user without a nickname gets no such field, not a null one.
Json userJson(const Account& account) {
    Json user{{"id", account.id}, {"email", account.email}};
    if (account.nickname) user["nickname"] = *account.nickname;
    user["created_at"] = account.createdAt;
    return user;
}

// ttl is the lifetime of the access token in seconds; the answer does not state that of the
// refresh token.
Json sessionJson(const TokenPair& tokens, const Account& account, std::int64_t ttl) {
    return Json{{"access_token", tokens.accessToken},
                {"refresh_token", tokens.refreshToken},
                {"token_type", "bearer"},
                {"expires_in", ttl},
                {"user", userJson(account)}};
}

// A missing, empty or non-text password gets the same 400, so the number 12 is refused and not
// converted. The returned string is the caller's own copy, which the handlers wipe after use.
std::string passwordField(const Json& body) {
    const auto it = body.find("password");
    if (it == body.end() || !it->is_string() || it->get_ref<const std::string&>().empty())
        throw HttpError{400, "请填写邮箱和密码"};
    return it->get<std::string>();
}

} // namespace

// Takes a database lookup on each call, so a revoked session is refused from the next request on.
// A missing token has its own message; unknown, expired and revoked ones share another.
std::string authenticate(AccountStore& accounts, const httplib::Request& req) {
    const auto token = bearerToken(req);
    if (!token) throw HttpError{401, "未登录"};
    auto account = accounts.accountForAccessToken(*token);
    if (!account) throw HttpError{401, "登录已过期，请重新登录"};
    return *account;
}

void registerAuthRoutes(httplib::Server& server, ServiceContext& ctx) {
    post(server, "/api/auth/register", {kSmallBodyBytes},
         [&ctx](const httplib::Request& req, httplib::Response& res) {
             const Json body = parseObjectBody(req);
             const auto email = optionalText(body, "email");
             if (!email || email->empty()) throw HttpError{400, "请填写邮箱"};
             std::string password = passwordField(body);
             const Account account =
                 ctx.accounts.createAccount(*email, password, optionalText(body, "nickname"));
             // Nothing below needs the plain password, so this copy is cleared before the session
             // is opened.
             wipe(password);
             // Signing up also signs in. The account is already stored at this point, so if
             // opening the session fails, the user can still sign in with the same password.
             const TokenPair tokens = ctx.accounts.openSession(account.id);
             sendJson(res, 201, sessionJson(tokens, account, ctx.accounts.accessTtlSeconds()));
         });

    post(server, "/api/auth/login", {kSmallBodyBytes},
         [&ctx](const httplib::Request& req, httplib::Response& res) {
             const Json body = parseObjectBody(req);
             const auto email = optionalText(body, "email");
             if (!email || email->empty()) throw HttpError{400, "请填写邮箱和密码"};
             std::string password = passwordField(body);
             const auto account = ctx.accounts.verifyCredentials(*email, password);
             // Wiped before the result is looked at, so a refused sign-in clears it as well.
             wipe(password);
             // One answer for an unknown email and a wrong password alike.
             if (!account) throw HttpError{401, "邮箱或密码错误"};
             const TokenPair tokens = ctx.accounts.openSession(account->id);
             sendJson(res, 200, sessionJson(tokens, *account, ctx.accounts.accessTtlSeconds()));
         });

    post(server, "/api/auth/refresh", {kSmallBodyBytes},
         [&ctx](const httplib::Request& req, httplib::Response& res) {
             const Json body = parseObjectBody(req);
             const auto refresh = optionalText(body, "refresh_token");
             if (!refresh || refresh->empty()) throw HttpError{400, "缺少字段 refresh_token"};
             const auto access = ctx.accounts.renewAccess(*refresh);
             if (!access) throw HttpError{401, "登录已过期，请重新登录"};
             // Only a new access token is returned: the client goes on using the refresh token it
             // has.
             sendJson(res, 200,
                      Json{{"access_token", *access},
                           {"token_type", "bearer"},
                           {"expires_in", ctx.accounts.accessTtlSeconds()}});
         });

    server.Get("/api/auth/me", guarded([&ctx](const httplib::Request& req, httplib::Response& res) {
                   const std::string accountId = authenticate(ctx.accounts, req);
                   const auto account = ctx.accounts.find(accountId);
                   // The token lookup and this one take the lock separately, so the account may be
                   // missing by now. That is answered like an expired sign-in.
                   if (!account) throw HttpError{401, "登录已过期，请重新登录"};
                   sendJson(res, 200, userJson(*account));
               }));

    post(server, "/api/auth/logout", {kSmallBodyBytes},
         [&ctx](const httplib::Request& req, httplib::Response& res) {
             // Called for its 401 only, the id is not needed. Because it throws when there is no
             // bearer token, the optional can be dereferenced below.
             authenticate(ctx.accounts, req);
             std::optional<std::string> refresh;
             // The body is optional and read leniently: invalid JSON, or a refresh_token that is
             // not text, is ignored and does not cause a 400, so the session of the access token
             // is closed anyway.
             if (!req.body.empty()) {
                 if (const auto body = json::parse(req.body); body && body->is_object())
                     if (const auto it = body->find("refresh_token"); it != body->end() && it->is_string())
                         refresh = it->get<std::string>();
             }
             ctx.accounts.closeSession(*bearerToken(req), refresh);
             sendJson(res, 200, Json{{"ok", true}});
         });
}

} // namespace brimvale::service
