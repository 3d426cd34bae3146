// SPDX-License-Identifier: MIT
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace brimvale::http {

using Headers = std::vector<std::pair<std::string, std::string>>;

// A multipart/form-data body, sent as it is.
struct MultipartPart {
    std::string name;
    std::string data;
    std::string fileName;    // empty: a plain field
    std::string contentType; // empty: curl's default
};
using MultipartForm = std::vector<MultipartPart>;

struct Request {
    std::string method = "GET";
    std::string url;
    Headers headers;
    std::optional<std::string> body;
    std::optional<MultipartForm> form; // takes precedence over body
    long connectTimeoutSeconds = 30;

    // For fetching arbitrary public pages (the service's ingest), never for
    // talking to the service: plain http to any host, a fixed address for the
    // host ("host:port:address", checked by the caller before), a cap on the
    // whole transfer's time and on the answer's size.
    bool allowPlainHttp = false;
    std::optional<std::string> pinnedResolve;
    long totalTimeoutMs = 0;            // 0: none
    std::uint64_t maxResponseBytes = 0; // 0: none

    // Streams the answer's body instead of keeping it in Response::body (large
    // downloads): onBodyStart once with the status and the announced length,
    // then onBodyChunk per received piece; false from either ends the transfer
    // (send then throws NetworkError).
    std::function<bool(int status, std::optional<std::uint64_t> contentLength)> onBodyStart;
    std::function<bool(std::string_view chunk)> onBodyChunk;
};

struct Response {
    int status = 0;
    std::string body;
    Headers headers;         // names lower-cased
    std::string redirectUrl; // where a 3xx answer points, resolved; redirects are never followed
    std::optional<std::string> header(std::string_view name) const;
};

// Sends one request with libcurl and waits for the whole answer. Redirects
// are not followed. Plain http is allowed only to loopback hosts (127.0.0.0/8,
// localhost, ::1); https everywhere else, with certificate checks on.
// Throws NetworkError when no answer arrives (or the address is refused),
// of kind TimedOut or TooLarge when a limit of the request ends it; any HTTP
// status, 4xx and 5xx included, is an answer.
Response send(const Request& request);

// True when the URL may be used: https, or http to a loopback host.
bool isAllowedUrl(const std::string& url);

// Percent-encodes one URL component: RFC 3986 unreserved characters are
// kept, and so are those in `alsoKeep` ("!*'()" gives encodeURIComponent).
std::string percentEncode(std::string_view text, std::string_view alsoKeep = {});

} // namespace brimvale::http
