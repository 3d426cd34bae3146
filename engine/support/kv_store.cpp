// SPDX-License-Identifier: MIT
#include "support/kv_store.h"

#include "support/sqlite_db.h"

namespace brimvale {

// Keeps a string-to-string map in one SQLite table, created on first open. Each operation takes
// the same mutex, prepares a statement, binds its arguments and steps it, so one connection can
// serve several threads. The lock is declared before the statement, which is therefore finalised
// while the lock is still held.
SqliteKvStore::SqliteKvStore(const std::string& databasePath)
    : m_db(std::make_unique<sqlite::Database>(databasePath)) {
    m_db->exec("CREATE TABLE IF NOT EXISTS kv (key TEXT PRIMARY KEY NOT NULL, value TEXT NOT NULL)");
}

SqliteKvStore::~SqliteKvStore() = default;

std::optional<std::string> SqliteKvStore::get(const std::string& key) {
    std::lock_guard lock(m_mutex);
    auto st = m_db->prepare("SELECT value FROM kv WHERE key = ?1");
    st.bind(1, key);
    // A missing key gives nullopt, while a stored empty value comes back as an empty string.
    if (!st.step()) return std::nullopt;
    return st.text(0);
}

void SqliteKvStore::set(const std::string& key, const std::string& value) {
    std::lock_guard lock(m_mutex);
    // The upsert replaces the value of an existing key in one statement, so no separate lookup is
    // needed.
    m_db->prepare("INSERT INTO kv (key, value) VALUES (?1, ?2) "
                  "ON CONFLICT(key) DO UPDATE SET value = excluded.value")
        .bind(1, key)
        .bind(2, value)
        .run();
}

void SqliteKvStore::remove(const std::string& key) {
    std::lock_guard lock(m_mutex);
    m_db->prepare("DELETE FROM kv WHERE key = ?1").bind(1, key).run();
}

std::vector<std::string> SqliteKvStore::keysWithPrefix(const std::string& prefix) {
    std::lock_guard lock(m_mutex);
    // substr comparison, not LIKE: keys may hold "%" or "_".
    auto st = m_db->prepare("SELECT key FROM kv WHERE substr(key, 1, length(?1)) = ?1 ORDER BY key");
    // An empty prefix matches every key, because substr then yields an empty string for each row.
    st.bind(1, prefix);
    std::vector<std::string> keys;
    while (st.step()) keys.push_back(st.text(0));
    return keys;
}

} // namespace brimvale
