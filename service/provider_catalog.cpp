// SPDX-License-Identifier: MIT
#include "service/provider_catalog.h"

#include "default_catalog.h"
#include "support/file_io.h"

#include <stdexcept>

namespace brimvale::service {
namespace {

// Builds the list of model providers from JSON and answers lookups on it. load picks the text,
// from a file or the built-in catalogue, and parses it; fromJson checks it entry by entry; find
// and toPublicJson then read the result. Missing required text fields and duplicate providers
// throw, so a caller gets a complete catalogue or none.
std::string textField(const json::Json& object, const char* key, const std::string& where) {
    const auto it = object.find(key);
    if (it == object.end() || !it->is_string() || it->get_ref<const std::string&>().empty())
        throw std::runtime_error(where + ": missing text field '" + key + "'");
    return it->get<std::string>();
}

} // namespace

ProviderCatalog ProviderCatalog::load(const std::string& path) {
    std::string text = kDefaultCatalogJson;
    // Only an empty path selects the built-in catalogue. A path that is given but not found throws
    // instead of falling back to it.
    if (!path.empty()) {
        const auto file = files::read(path, 1024 * 1024);
        if (!file) throw std::runtime_error("catalogue file not found: " + path);
        text = *file;
    }
    const auto document = json::parse(text);
    if (!document) throw std::runtime_error("catalogue is not valid JSON");
    return fromJson(*document);
}

ProviderCatalog ProviderCatalog::fromJson(const json::Json& document) {
    const auto providers = document.find("providers");
    if (!document.is_object() || providers == document.end() || !providers->is_array())
        throw std::runtime_error("catalogue: expected an object with a 'providers' list");
    ProviderCatalog catalog;
    for (const auto& p : *providers) {
        if (!p.is_object()) throw std::runtime_error("catalogue: a provider is not an object");
        Provider provider;
        // Read first, because the errors for the provider's other fields use the slug to say where
        // they occurred.
        provider.slug = textField(p, "slug", "provider");
        provider.name = textField(p, "name", provider.slug);
        provider.baseUrl = textField(p, "baseUrl", provider.slug);
        // Removes every trailing slash, so a base ending in "v1//" is stored ending in "v1".
        while (!provider.baseUrl.empty() && provider.baseUrl.back() == '/')
            provider.baseUrl.pop_back();
        // A provider with no models list is accepted and simply has none, but an entry in the list
        // that is not an object throws.
        if (const auto models = p.find("models"); models != p.end() && models->is_array())
            for (const auto& m : *models) {
                if (!m.is_object()) throw std::runtime_error(provider.slug + ": a model is not an object");
                const std::string slug = textField(m, "slug", provider.slug);
                // The slug doubles as the name and the output cap is 0 until the optional fields
                // below supply values; a field of the wrong type is ignored.
                ProviderModel model{slug, slug, 0};
                if (const auto name = m.find("name"); name != m.end() && name->is_string())
                    model.name = *name;
                if (const auto cap = m.find("maxOutputTokens"); cap != m.end() && cap->is_number_integer())
                    model.maxOutputTokens = cap->get<std::int64_t>();
                provider.models.push_back(std::move(model));
            }
        if (const auto optional = p.find("keyOptional"); optional != p.end() && optional->is_boolean())
            provider.keyOptional = optional->get<bool>();
        // Must run before the push_back, which would make the provider find itself and also moves
        // its slug away.
        if (catalog.find(provider.slug))
            throw std::runtime_error("catalogue: duplicate provider " + provider.slug);
        catalog.m_providers.push_back(std::move(provider));
    }
    return catalog;
}

// The returned pointer refers into m_providers, so it is valid only while the catalogue lives and
// its list is unchanged. An unknown slug gives nullptr.
const Provider* ProviderCatalog::find(const std::string& slug) const {
    for (const auto& p : m_providers)
        if (p.slug == slug) return &p;
    return nullptr;
}

// Copies chosen fields only: baseUrl, keyOptional and maxOutputTokens stay out, and a field added
// to Provider later does not appear until it is listed here.
json::Json ProviderCatalog::toPublicJson() const {
    json::Json providers = json::Json::array();
    for (const auto& p : m_providers) {
        json::Json models = json::Json::array();
        for (const auto& m : p.models)
            models.push_back({{"slug", m.slug}, {"name", m.name}});
        providers.push_back({{"slug", p.slug}, {"name", p.name}, {"models", std::move(models)}});
    }
    return json::Json{{"providers", std::move(providers)}};
}

} // namespace brimvale::service
