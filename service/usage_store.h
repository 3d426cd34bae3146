// SPDX-License-Identifier: MIT
#pragma once

#include "service/service_db.h"

#include <cstdint>
#include <string>

namespace brimvale::service {

// Platform-mode model calls per account and calendar month (UTC, "YYYY-MM").
class UsageStore {
  public:
    explicit UsageStore(ServiceDb& db);

    static std::string currentMonth();
    std::int64_t used(const std::string& account, const std::string& month);
    void count(const std::string& account, const std::string& month);

  private:
    ServiceDb& m_db;
};

} // namespace brimvale::service
