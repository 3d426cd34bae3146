// SPDX-License-Identifier: MIT
#pragma once

#include "service/service_db.h"

#include <cstdint>
#include <optional>
#include <string>

namespace brimvale::service {

// Platform-mode model calls per account and calendar month (UTC, "YYYY-MM").
class UsageStore {
  public:
    explicit UsageStore(ServiceDb& db);

    static std::string currentMonth();
    std::int64_t used(const std::string& account, const std::string& month);
    // Counts one call unless that would pass the quota (0: no limit); checked
    // and counted in one step, so concurrent calls cannot overrun the quota.
    bool reserve(const std::string& account, const std::string& month, std::int64_t quota);
    // Gives back a reserved call whose upstream request failed.
    void release(const std::string& account, const std::string& month);

  private:
    ServiceDb& m_db;
};

// One reserved platform call of the current month: given back when dropped,
// unless kept once the upstream answered.
class UsageReservation {
  public:
    static std::optional<UsageReservation> take(UsageStore& usage, const std::string& account,
                                                std::int64_t quota);
    UsageReservation(UsageReservation&& other) noexcept;
    UsageReservation& operator=(UsageReservation&& other) noexcept;
    ~UsageReservation();
    void keep() { m_kept = true; }

  private:
    void giveBack() noexcept;
    UsageReservation(UsageStore& usage, std::string account, std::string month)
        : m_usage(&usage), m_account(std::move(account)), m_month(std::move(month)) {}

    UsageStore* m_usage;
    std::string m_account;
    std::string m_month;
    bool m_kept = false;
};

} // namespace brimvale::service
