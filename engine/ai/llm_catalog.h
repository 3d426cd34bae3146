// SPDX-License-Identifier: MIT
#pragma once

#include "support/json_text.h"

#include <chrono>
#include <functional>
#include <mutex>
#include <optional>

namespace brimvale::core {
class ApiClient;
}

namespace brimvale::ai {

// The service's provider catalogue, kept for five minutes after a
// successful fetch for the whole program run; a failed fetch is not kept.
class LlmCatalog {
  public:
    using Clock = std::chrono::steady_clock;
    static constexpr std::chrono::minutes kFreshFor{5};

    explicit LlmCatalog(std::function<Clock::time_point()> now = Clock::now) : m_now(std::move(now)) {}

    // {providers: [{slug, name, models: [{slug, name}]}]}; throws what the
    // service client throws.
    json::Json get(core::ApiClient& api);

  private:
    std::function<Clock::time_point()> m_now;
    std::mutex m_mutex;
    std::optional<json::Json> m_catalog;
    Clock::time_point m_fetchedAt;
};

// {quota, used, remaining, currentMonth?} as the service reports it.
json::Json fetchLlmUsage(core::ApiClient& api);

} // namespace brimvale::ai
