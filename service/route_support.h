// SPDX-License-Identifier: MIT
#pragma once

#include "support/json_text.h"

#include <httplib.h>

#include <cstdint>
#include <functional>
#include <optional>
#include <string>

namespace brimvale::service {

// A refusal with its HTTP status; the route wrapper turns it into the JSON
// answer {"detail": ...} that every client error path reads.
struct HttpError {
    int status;
    std::string detail;
};

void sendJson(httplib::Response& res, int status, const json::Json& body);
void sendError(httplib::Response& res, int status, const std::string& detail);

using RouteHandler = std::function<void(const httplib::Request&, httplib::Response&)>;

// Runs a handler and answers HttpError as {detail}; any other exception is
// logged (without the request body) and answered 500.
httplib::Server::Handler guarded(RouteHandler handler);

// How much body a POST route takes, and a check that runs on the headers
// before any of the body is read (sign-in for routes that take large bodies).
struct BodyPolicy {
    using Gate = std::function<void(const httplib::Request&)>; // throws HttpError
    BodyPolicy(size_t maxBytes, Gate gate = {}) : maxBytes(maxBytes), gate(std::move(gate)) {}
    size_t maxBytes;
    Gate gate; // may be empty
};

// Enough for every body of sign-in, registration, settings and the like.
constexpr size_t kSmallBodyBytes = 16 * 1024;

// Registers a POST route. The body is read only when the request declares one
// (Content-Length or chunked): a POST without either has no body, and reading
// it "until the peer closes" would stall such requests until the read time-out.
// A refused gate, or a body beyond the policy's size (413), is answered before
// the handler runs; the rest of the body is then read and dropped, never kept,
// so that the connection stays in step.
void post(httplib::Server& server, const std::string& pattern, BodyPolicy policy, RouteHandler handler);

// The request body as a JSON object, or 400.
json::Json parseObjectBody(const httplib::Request& req);

// A non-empty string field, or 400 naming the field.
std::string requireText(const json::Json& body, const char* key);
// Missing or null gives nothing; any other non-string is 400.
std::optional<std::string> optionalText(const json::Json& body, const char* key);
// A query parameter that must be present and non-empty, or 400.
std::string requireQuery(const httplib::Request& req, const char* key);

// A member of a JSON object, or null when absent (or not an object). Reading
// a missing key through a const operator[] is undefined; this never is.
const json::Json& member(const json::Json& object, const char* key);

// The token of an "Authorization: Bearer <token>" header.
std::optional<std::string> bearerToken(const httplib::Request& req);

bool isLowerHex(const std::string& text, size_t length);

// The text without ASCII blanks (space, tab, CR, LF) at either end.
std::string trimBlanks(const std::string& text);
// Ids and library ids the client sends: 1 to 128 of A-Z a-z 0-9 . _ -
bool isPlainId(const std::string& text);

std::int64_t nowMillis();

} // namespace brimvale::service
