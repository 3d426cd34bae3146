// SPDX-License-Identifier: MIT
#include "service/usage_store.h"

#include "support/timestamp.h"

namespace brimvale::service {

// Counts calls per account and month in the llm_usage table and hands out reservations that undo
// themselves. take() fixes the month, lets reserve() check the quota and add one, and wraps the
// result; unless keep() was called, destroying or assigning over the reservation leads to
// release() for that same month. The store's queries run under the ServiceDb lock. A reservation
// holds a plain pointer to the store, so the store must outlive it.
UsageStore::UsageStore(ServiceDb& db) : m_db(db) {}

std::string UsageStore::currentMonth() {
    return timestamp::now().substr(0, 7);
}

std::int64_t UsageStore::used(const std::string& account, const std::string& month) {
    auto lock = m_db.lock();
    auto s = m_db.db().prepare("SELECT calls FROM llm_usage WHERE account_id = ? AND month = ?");
    s.bind(1, account).bind(2, month);
    return s.step() ? s.integer(0) : 0;
}

bool UsageStore::reserve(const std::string& account, const std::string& month, std::int64_t quota) {
    auto lock = m_db.lock();
    if (quota > 0) {
        auto s = m_db.db().prepare("SELECT calls FROM llm_usage WHERE account_id = ? AND month = ?");
        s.bind(1, account).bind(2, month);
        // With a quota of 3, a stored 2 passes and becomes 3, and the next call is refused. A
        // missing row counts as no calls.
        if (s.step() && s.integer(0) >= quota) return false;
    }
    m_db.db()
        .prepare("INSERT INTO llm_usage(account_id, month, calls) VALUES(?, ?, 1) "
                 "ON CONFLICT(account_id, month) DO UPDATE SET calls = calls + 1")
        .bind(1, account)
        .bind(2, month)
        .run();
    return true;
}

void UsageStore::release(const std::string& account, const std::string& month) {
    auto lock = m_db.lock();
    // The calls > 0 condition keeps the count from going negative; a missing row is left alone.
    m_db.db()
        .prepare("UPDATE llm_usage SET calls = calls - 1 WHERE account_id = ? AND month = ? AND calls > 0")
        .bind(1, account)
        .bind(2, month)
        .run();
}

std::optional<UsageReservation> UsageReservation::take(UsageStore& usage, const std::string& account,
                                                       std::int64_t quota) {
    // Stored with the reservation, so one taken just before a month ends is given back to the
    // month it was counted in.
    std::string month = UsageStore::currentMonth();
    if (!usage.reserve(account, month, quota)) return std::nullopt;
    return UsageReservation(usage, account, std::move(month));
}

UsageReservation::UsageReservation(UsageReservation&& other) noexcept
    : m_usage(other.m_usage), m_account(std::move(other.m_account)), m_month(std::move(other.m_month)),
      m_kept(other.m_kept) {
    // Disarms the source, whose destructor would otherwise give the same call back twice.
    other.m_usage = nullptr;
}

UsageReservation& UsageReservation::operator=(UsageReservation&& other) noexcept {
    if (this != &other) {
        // The reservation held so far must be returned before its account and month are
        // overwritten.
        giveBack();
        m_usage = other.m_usage;
        m_account = std::move(other.m_account);
        m_month = std::move(other.m_month);
        m_kept = other.m_kept;
        other.m_usage = nullptr;
    }
    return *this;
}

UsageReservation::~UsageReservation() {
    giveBack();
}

void UsageReservation::giveBack() noexcept {
    if (!m_usage || m_kept) return;
    try {
        m_usage->release(m_account, m_month);
    } catch (...) {
        // The call stays counted; better than an overrun.
    }
    m_usage = nullptr;
}

} // namespace brimvale::service
