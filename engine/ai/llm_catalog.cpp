// SPDX-License-Identifier: MIT
#include "ai/llm_catalog.h"

#include "core/api_client.h"

namespace brimvale::ai {

using json::Json;

namespace {

// Only the documented fields reach the page; missing lists count as empty.
Json cleanCatalog(const Json& answer) {
    Json providers = Json::array();
    const Json empty = Json::array();
    const Json& list = answer.is_object() && answer.contains("providers") && answer["providers"].is_array()
                           ? answer["providers"]
                           : empty;
    for (const Json& p : list) {
        if (!p.is_object() || !p.contains("slug") || !p["slug"].is_string()) continue;
        Json models = Json::array();
        if (p.contains("models") && p["models"].is_array())
            for (const Json& m : p["models"])
                if (m.is_object() && m.contains("slug") && m["slug"].is_string())
                    models.push_back(
                        Json{{"slug", m["slug"]}, {"name", m.value("name", m["slug"].get<std::string>())}});
        providers.push_back(Json{{"slug", p["slug"]},
                                 {"name", p.value("name", p["slug"].get<std::string>())},
                                 {"models", models}});
    }
    return Json{{"providers", std::move(providers)}};
}

} // namespace

Json LlmCatalog::get(core::ApiClient& api) {
    {
        std::lock_guard lock(m_mutex);
        if (m_catalog && m_now() - m_fetchedAt < kFreshFor) return *m_catalog;
    }
    // Fetched outside the lock: a slow service must not block readers of a
    // fresh copy. Two concurrent misses both fetch; the later one is kept.
    const auto answer = api.apiRequest("/api/platform/catalog");
    Json catalog = cleanCatalog(answer ? *answer : Json());
    std::lock_guard lock(m_mutex);
    m_catalog = catalog;
    m_fetchedAt = m_now();
    return catalog;
}

Json fetchLlmUsage(core::ApiClient& api) {
    const auto answer = api.apiRequest("/api/llm/usage");
    return answer ? *answer : Json::object();
}

} // namespace brimvale::ai
