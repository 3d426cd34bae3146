// SPDX-License-Identifier: MIT
#pragma once

#include "support/json_text.h"

#include <cstdint>
#include <string>
#include <vector>

namespace brimvale::service {

struct ProviderModel {
    std::string slug;
    std::string name;
    std::int64_t maxOutputTokens = 0; // the provider's cap on max_tokens; 0: none known
};

// An OpenAI-compatible provider: requests go to baseUrl + "/chat/completions".
struct Provider {
    std::string slug;
    std::string name;
    std::string baseUrl;
    std::vector<ProviderModel> models;
    bool keyOptional = false; // self-hosted models usually take no key
};

// The providers the service routes own-key calls to, in display order. Only
// these base URLs are ever called with a user's key: a request names a
// provider by slug, never by address.
class ProviderCatalog {
  public:
    // Reads the catalogue file, or the built-in list when the path is empty.
    // Throws std::runtime_error naming what is wrong.
    static ProviderCatalog load(const std::string& path);
    static ProviderCatalog fromJson(const json::Json& document);

    const Provider* find(const std::string& slug) const;
    // What the client reads: providers with slug, name and models.
    json::Json toPublicJson() const;

  private:
    std::vector<Provider> m_providers;
};

} // namespace brimvale::service
