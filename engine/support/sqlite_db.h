// SPDX-License-Identifier: MIT
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

struct sqlite3;
struct sqlite3_stmt;

namespace brimvale::sqlite {

// One prepared statement. Bind indexes start at 1, column indexes at 0, as in
// SQLite itself. Values are always bound, never pasted into SQL text.
class Statement {
public:
    Statement(sqlite3* db, std::string_view sql);
    ~Statement();
    Statement(const Statement&) = delete;
    Statement& operator=(const Statement&) = delete;

    Statement& bind(int index, std::string_view text);
    Statement& bind(int index, std::int64_t value);
    Statement& bindBlob(int index, std::string_view bytes);
    Statement& bindNull(int index);

    // True while a row is available; false when done. Throws IoError on error.
    bool step();
    void run(); // step to completion, for statements without rows

    std::string text(int column) const;
    std::int64_t integer(int column) const;
    bool isNull(int column) const;

private:
    sqlite3* m_db;
    sqlite3_stmt* m_stmt = nullptr;
};

// An open database connection (WAL mode, foreign keys on, busy time-out set).
// Not shared between threads without the caller's own lock.
class Database {
public:
    explicit Database(const std::string& path);
    ~Database();
    Database(const Database&) = delete;
    Database& operator=(const Database&) = delete;

    void exec(std::string_view sql); // for fixed SQL only, never with data in it
    Statement prepare(std::string_view sql) { return Statement(m_db, sql); }
    std::int64_t lastInsertRowId() const;
    int changes() const;

private:
    sqlite3* m_db = nullptr;
};

} // namespace brimvale::sqlite
