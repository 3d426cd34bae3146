// SPDX-License-Identifier: MIT
#include "service/testing/json_call.h"

#include "support/http_client.h"

namespace brimvale::service::testing {

// Sends one HTTP request and returns the status, raw text and parsed body together, so a caller
// can check a failing status and still read its reason. detail() picks that reason out of the body
// and yields an empty string unless the body is an object with a string under "detail".
std::string JsonAnswer::detail() const {
    if (body.is_object() && body.contains("detail") && body["detail"].is_string())
        return body["detail"].get<std::string>();
    return {};
}

JsonAnswer jsonCall(const std::string& baseUrl, const std::string& method, const std::string& path,
                    const std::optional<json::Json>& body, const std::string& token) {
    http::Request request;
    request.method = method;
    request.url = baseUrl + path;
    request.headers.emplace_back("Accept", "application/json");
    // The test is on the optional, not its value: a held JSON null is still sent as a body.
    if (body) {
        request.headers.emplace_back("Content-Type", "application/json");
        request.body = json::toCompactText(*body);
    }
    if (!token.empty()) request.headers.emplace_back("Authorization", "Bearer " + token);
    const http::Response response = http::send(request);
    JsonAnswer answer;
    answer.status = response.status;
    answer.text = response.body;
    // A parse failure keeps status and text, so a plain-text error can still be examined.
    if (auto parsed = json::parse(response.body)) answer.body = std::move(*parsed);
    return answer;
}

} // namespace brimvale::service::testing
