// SPDX-License-Identifier: MIT
#include "service/route_support.h"

#include "support/log.h"

#include <charconv>
#include <chrono>

namespace brimvale::service {

// Wraps route handlers so that each refusal leaves as the same JSON error, and gives them checked
// readers for request input. A POST passes through its gate, then the bounded body read, then the
// handler. The readers throw HttpError rather than answer themselves, so they belong inside a
// handler run by guarded(), which turns the throw into a response.
void sendJson(httplib::Response& res, int status, const json::Json& body) {
    res.status = status;
    res.set_content(json::toCompactText(body), "application/json; charset=utf-8");
}

void sendError(httplib::Response& res, int status, const std::string& detail) {
    sendJson(res, status, json::Json{{"detail", detail}});
}

// HttpError does not derive from std::exception, so it needs its own catch clause. For other
// failures what() goes to the log only, and the client gets a fixed text.
httplib::Server::Handler guarded(RouteHandler handler) {
    return [handler = std::move(handler)](const httplib::Request& req, httplib::Response& res) {
        try {
            handler(req, res);
        } catch (const HttpError& e) {
            sendError(res, e.status, e.detail);
        } catch (const std::exception& e) {
            log::line("[service]", req.method + " " + req.path + " failed: " + e.what());
            sendError(res, 500, "服务内部错误");
        }
    };
}

namespace {

constexpr const char* kTooLarge = "请求内容超过大小限制";

void drain(const httplib::ContentReader& content) {
    content([](const char*, size_t) { return true; });
}

// Nothing comes back for a missing, malformed or overflowing length such as "12x"; post() then
// relies on counting the bytes as they arrive.
std::optional<std::uint64_t> declaredLength(const httplib::Request& req) {
    if (!req.has_header("Content-Length")) return std::nullopt;
    const std::string text = req.get_header_value("Content-Length");
    std::uint64_t value = 0;
    const auto [ptr, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
    if (ec != std::errc() || ptr != text.data() + text.size()) return std::nullopt;
    return value;
}

} // namespace

void post(httplib::Server& server, const std::string& pattern, BodyPolicy policy, RouteHandler handler) {
    auto inner = guarded(std::move(handler));
    // The gate runs through guarded() too, so its HttpError becomes a filled response body. post()
    // takes that non-empty body as the sign of a refusal.
    auto gate = guarded([policy](const httplib::Request& req, httplib::Response&) {
        if (policy.gate) policy.gate(req);
    });
    server.Post(pattern, [inner, gate, maxBytes = policy.maxBytes](const httplib::Request& req,
                                                                   httplib::Response& res,
                                                                   const httplib::ContentReader& content) {
        const bool declared = req.has_header("Content-Length") ||
                              req.get_header_value("Transfer-Encoding").find("chunked") != std::string::npos;
        gate(req, res);
        if (!res.body.empty()) {
            if (declared) drain(content);
            return;
        }
        httplib::Request withBody = req;
        if (declared) {
            // A declared length over the limit is refused before anything is buffered. With a
            // limit of 16384, a length of 16384 goes on and 16385 gets 413.
            if (const auto length = declaredLength(req); length && *length > maxBytes) {
                drain(content);
                return sendError(res, 413, kTooLarge);
            }
            std::string body;
            bool tooLarge = false;
            const bool ok = content([&body, &tooLarge, maxBytes](const char* data, size_t length) {
                if (tooLarge) return true;
                // Chunked bodies carry no length, so the limit is also checked before each append.
                // Returning true keeps the reader going, which drops the remaining data.
                if (body.size() + length > maxBytes) {
                    tooLarge = true;
                    // Swapping with an empty string gives the memory back at once; clear() may
                    // keep the capacity.
                    std::string().swap(body);
                    return true;
                }
                body.append(data, length);
                return true;
            });
            // Size is tested before ok, so an oversized body gets 413 even when the read also
            // failed. The reader itself can set 413 under the server's own payload limit.
            if (tooLarge || res.status == 413) return sendError(res, 413, kTooLarge);
            if (!ok) return sendError(res, 400, "请求内容读取失败");
            withBody.body = std::move(body);
        }
        inner(withBody, res);
    });
}

json::Json parseObjectBody(const httplib::Request& req) {
    auto body = json::parse(req.body);
    if (!body || !body->is_object()) throw HttpError{400, "请求体必须是 JSON 对象"};
    return std::move(*body);
}

std::string requireText(const json::Json& body, const char* key) {
    // The type test must precede get_ref, which throws its own exception on a mismatch and would
    // end as a 500.
    const auto it = body.find(key);
    if (it == body.end() || !it->is_string() || it->get_ref<const std::string&>().empty())
        throw HttpError{400, std::string("缺少字段 ") + key};
    return it->get<std::string>();
}

// An empty string counts as present and is returned, unlike in requireText().
std::optional<std::string> optionalText(const json::Json& body, const char* key) {
    const auto it = body.find(key);
    if (it == body.end() || it->is_null()) return std::nullopt;
    if (!it->is_string()) throw HttpError{400, std::string("字段 ") + key + " 必须是字符串"};
    return it->get<std::string>();
}

std::string requireQuery(const httplib::Request& req, const char* key) {
    const std::string value = req.get_param_value(key);
    if (value.empty()) throw HttpError{400, std::string("缺少参数 ") + key};
    return value;
}

const json::Json& member(const json::Json& object, const char* key) {
    // One shared null lets the function return a reference in every case. A found member lives
    // only as long as the object passed in.
    static const json::Json null;
    if (!object.is_object()) return null;
    const auto it = object.find(key);
    return it == object.end() ? null : *it;
}

std::optional<std::string> bearerToken(const httplib::Request& req) {
    const std::string header = req.get_header_value("Authorization");
    constexpr std::string_view prefix = "Bearer ";
    if (header.size() <= prefix.size()) return std::nullopt;
    // The scheme name is case-insensitive.
    for (size_t i = 0; i < prefix.size(); ++i)
        if (std::tolower(static_cast<unsigned char>(header[i])) !=
            std::tolower(static_cast<unsigned char>(prefix[i])))
            return std::nullopt;
    // Extra spaces after the scheme are skipped: "bearer  abc" gives "abc".
    std::string token = header.substr(prefix.size());
    while (!token.empty() && token.front() == ' ')
        token.erase(token.begin());
    if (token.empty()) return std::nullopt;
    return token;
}

std::string trimBlanks(const std::string& text) {
    const auto start = text.find_first_not_of(" \t\r\n");
    if (start == std::string::npos) return "";
    return text.substr(start, text.find_last_not_of(" \t\r\n") - start + 1);
}

bool isLowerHex(const std::string& text, size_t length) {
    if (text.size() != length) return false;
    for (char c : text)
        if (!((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'))) return false;
    return true;
}

bool isPlainId(const std::string& text) {
    if (text.empty() || text.size() > 128) return false;
    for (char c : text)
        if (!((c >= '0' && c <= '9') || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || c == '-' ||
              c == '_' || c == '.'))
            return false;
    // Both names consist of allowed characters but mean directories in a path; "a..b" passes.
    return text != "." && text != "..";
}

std::int64_t nowMillis() {
    return std::chrono::duration_cast<std::chrono::milliseconds>(
               std::chrono::system_clock::now().time_since_epoch())
        .count();
}

} // namespace brimvale::service
