// SPDX-License-Identifier: MIT
#pragma once

#include "support/sqlite_db.h"

#include <mutex>
#include <string>

namespace brimvale::service {

// The service's one SQLite database. Every store takes the lock for each
// whole read or read-modify-write, so a transaction never interleaves with
// another request's statements; slow work (hashing, upstream calls) happens
// outside it.
class ServiceDb {
  public:
    explicit ServiceDb(const std::string& path);

    std::unique_lock<std::mutex> lock() { return std::unique_lock(m_mutex); }
    sqlite::Database& db() { return m_db; }

  private:
    std::mutex m_mutex;
    sqlite::Database m_db;
};

// BEGIN IMMEDIATE … COMMIT, rolled back when the scope is left without commit().
class Transaction {
  public:
    explicit Transaction(sqlite::Database& db);
    ~Transaction();
    Transaction(const Transaction&) = delete;
    Transaction& operator=(const Transaction&) = delete;
    void commit();

  private:
    sqlite::Database& m_db;
    bool m_done = false;
};

} // namespace brimvale::service
