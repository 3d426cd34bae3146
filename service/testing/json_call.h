// SPDX-License-Identifier: MIT
#pragma once

#include "support/json_text.h"

#include <optional>
#include <string>

namespace brimvale::service::testing {

struct JsonAnswer {
    int status = 0;
    std::string text;
    json::Json body; // null when the answer is empty or not JSON
    std::string detail() const;
};

// One request to the service: a JSON body when given, a bearer token when given.
JsonAnswer jsonCall(const std::string& baseUrl, const std::string& method, const std::string& path,
                    const std::optional<json::Json>& body = std::nullopt, const std::string& token = {});

} // namespace brimvale::service::testing
