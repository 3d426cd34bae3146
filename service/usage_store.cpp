// SPDX-License-Identifier: MIT
#include "service/usage_store.h"

#include "support/timestamp.h"

namespace brimvale::service {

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

void UsageStore::count(const std::string& account, const std::string& month) {
    auto lock = m_db.lock();
    m_db.db()
        .prepare("INSERT INTO llm_usage(account_id, month, calls) VALUES(?, ?, 1) "
                 "ON CONFLICT(account_id, month) DO UPDATE SET calls = calls + 1")
        .bind(1, account)
        .bind(2, month)
        .run();
}

} // namespace brimvale::service
