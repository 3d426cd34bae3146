// SPDX-License-Identifier: MIT
#pragma once

#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

namespace brimvale {

namespace sqlite {
class Database;
}

// The client's persistent per-installation string map (tokens, settings,
// markers, the sync retry log). Thread-safe. Every operation throws IoError
// when the database fails; callers decide what a failure means.
class KvStore {
public:
    virtual ~KvStore() = default;
    virtual std::optional<std::string> get(const std::string& key) = 0;
    virtual void set(const std::string& key, const std::string& value) = 0;
    virtual void remove(const std::string& key) = 0;
    virtual std::vector<std::string> keysWithPrefix(const std::string& prefix) = 0;
};

// The real store: an SQLite database file ("kv.sqlite3" in the data directory).
class SqliteKvStore : public KvStore {
public:
    explicit SqliteKvStore(const std::string& databasePath);
    ~SqliteKvStore() override;

    std::optional<std::string> get(const std::string& key) override;
    void set(const std::string& key, const std::string& value) override;
    void remove(const std::string& key) override;
    std::vector<std::string> keysWithPrefix(const std::string& prefix) override;

private:
    std::mutex m_mutex;
    std::unique_ptr<sqlite::Database> m_db;
};

} // namespace brimvale
