// SPDX-License-Identifier: MIT
#include "support/sqlite_db.h"

#include "support/errors.h"

#include <sqlite3.h>

namespace brimvale::sqlite {
namespace {

// Wraps SQLite's C interface so that connections and statements free themselves and errors become
// IoError. A Database opens the file and hands out Statements on its connection; a Statement is
// bound, stepped, then read column by column. Error text is copied into the exception at once,
// since SQLite owns it and may change it on the next call.
[[noreturn]] void fail(sqlite3* db, const std::string& what) {
    throw IoError(what + ": " + (db ? sqlite3_errmsg(db) : "out of memory"));
}

} // namespace

Statement::Statement(sqlite3* db, std::string_view sql) : m_db(db) {
    // The explicit length means the text needs no terminator. On failure m_stmt stays null, so
    // nothing is left to finalise.
    if (sqlite3_prepare_v2(db, sql.data(), static_cast<int>(sql.size()), &m_stmt, nullptr) !=
        SQLITE_OK)
        fail(db, "sqlite prepare");
}

Statement::~Statement() { sqlite3_finalize(m_stmt); }

Statement& Statement::bind(int index, std::string_view text) {
    // SQLITE_TRANSIENT makes SQLite copy the text, so the caller's buffer may go before step().
    if (sqlite3_bind_text(m_stmt, index, text.data(), static_cast<int>(text.size()),
                          SQLITE_TRANSIENT) != SQLITE_OK)
        fail(m_db, "sqlite bind");
    return *this;
}

Statement& Statement::bind(int index, std::int64_t value) {
    if (sqlite3_bind_int64(m_stmt, index, value) != SQLITE_OK) fail(m_db, "sqlite bind");
    return *this;
}

Statement& Statement::bindBlob(int index, std::string_view bytes) {
    if (sqlite3_bind_blob64(m_stmt, index, bytes.data(), bytes.size(), SQLITE_TRANSIENT) !=
        SQLITE_OK)
        fail(m_db, "sqlite bind");
    return *this;
}

Statement& Statement::bindNull(int index) {
    if (sqlite3_bind_null(m_stmt, index) != SQLITE_OK) fail(m_db, "sqlite bind");
    return *this;
}

bool Statement::step() {
    const int rc = sqlite3_step(m_stmt);
    if (rc == SQLITE_ROW) return true;
    if (rc == SQLITE_DONE) return false;
    // fail() does not return, so no value is needed here.
    fail(m_db, "sqlite step");
}

void Statement::run() {
    while (step()) {
    }
}

std::string Statement::text(int column) const {
    // The blob is fetched before its length, because fetching may convert the value and change its
    // size. Taking the length keeps embedded zero bytes.
    const auto* p = sqlite3_column_blob(m_stmt, column);
    const int n = sqlite3_column_bytes(m_stmt, column);
    // SQL NULL and a zero-length value both read as an empty string; isNull() tells them apart.
    return p ? std::string(static_cast<const char*>(p), static_cast<size_t>(n)) : std::string();
}

std::int64_t Statement::integer(int column) const { return sqlite3_column_int64(m_stmt, column); }

// Ask this before text() or integer(), since SQLite leaves the type undefined after a conversion.
bool Statement::isNull(int column) const {
    return sqlite3_column_type(m_stmt, column) == SQLITE_NULL;
}

Database::Database(const std::string& path) {
    const int flags = SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE | SQLITE_OPEN_FULLMUTEX;
    if (sqlite3_open_v2(path.c_str(), &m_db, flags, nullptr) != SQLITE_OK) {
        // The message is built before the close, which frees the handle that owns the text. SQLite
        // can return a handle even when opening fails, so it must be closed.
        const std::string message = "cannot open database " + path + ": " +
                                    (m_db ? sqlite3_errmsg(m_db) : "out of memory");
        sqlite3_close(m_db);
        throw IoError(message);
    }
    sqlite3_busy_timeout(m_db, 5000);
    exec("PRAGMA journal_mode=WAL");
    // SQLite keeps this setting per connection, so it is made at each open.
    exec("PRAGMA foreign_keys=ON");
}

// sqlite3_close refuses while statements are unfinalised, so each Statement must go before its
// Database.
Database::~Database() { sqlite3_close(m_db); }

void Database::exec(std::string_view sql) {
    char* error = nullptr;
    // sqlite3_exec needs terminated text, which a string_view does not promise, hence the copy.
    if (sqlite3_exec(m_db, std::string(sql).c_str(), nullptr, nullptr, &error) != SQLITE_OK) {
        std::string message = std::string("sqlite: ") + (error ? error : "unknown error");
        sqlite3_free(error);
        throw IoError(message);
    }
}

std::int64_t Database::lastInsertRowId() const { return sqlite3_last_insert_rowid(m_db); }

int Database::changes() const { return sqlite3_changes(m_db); }

} // namespace brimvale::sqlite
