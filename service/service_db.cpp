// SPDX-License-Identifier: MIT
#include "service/service_db.h"

namespace brimvale::service {
namespace {

// Sets up the service's SQLite tables on opening and provides a scoped transaction for work on
// them. Sessions, libraries and usage counts hang off an account, and access tokens off a session;
// bases, changesets and media belong to an account's library. The cascades let a deleted parent
// take its rows along wherever foreign keys are enforced. A Transaction begins when constructed
// and must be committed explicitly, or its changes are rolled back.
constexpr const char* kSchema = R"sql(
CREATE TABLE IF NOT EXISTS accounts(
  id TEXT PRIMARY KEY,
  email TEXT NOT NULL,
  email_key TEXT NOT NULL UNIQUE,
  password_hash TEXT NOT NULL,
  nickname TEXT,
  created_at TEXT NOT NULL,
  backup_salt TEXT);
CREATE TABLE IF NOT EXISTS sessions(
  id TEXT PRIMARY KEY,
  account_id TEXT NOT NULL REFERENCES accounts(id) ON DELETE CASCADE,
  refresh_hash TEXT NOT NULL UNIQUE,
  refresh_expires_at INTEGER NOT NULL,
  revoked INTEGER NOT NULL DEFAULT 0,
  created_at TEXT NOT NULL);
CREATE TABLE IF NOT EXISTS access_tokens(
  token_hash TEXT PRIMARY KEY,
  session_id TEXT NOT NULL REFERENCES sessions(id) ON DELETE CASCADE,
  expires_at INTEGER NOT NULL);
CREATE INDEX IF NOT EXISTS access_tokens_session ON access_tokens(session_id);
CREATE TABLE IF NOT EXISTS libraries(
  account_id TEXT NOT NULL REFERENCES accounts(id) ON DELETE CASCADE,
  library_id TEXT NOT NULL,
  last_seq INTEGER NOT NULL DEFAULT 0,
  pruned_through INTEGER NOT NULL DEFAULT 0,
  updated_at TEXT NOT NULL,
  PRIMARY KEY(account_id, library_id));
CREATE TABLE IF NOT EXISTS bases(
  id TEXT PRIMARY KEY,
  account_id TEXT NOT NULL,
  library_id TEXT NOT NULL,
  seq INTEGER NOT NULL,
  nonce TEXT NOT NULL,
  ciphertext BLOB NOT NULL,
  size_bytes INTEGER NOT NULL,
  wrapped_mk TEXT,
  wrapped_mk_nonce TEXT,
  wrapped_mk_pwd TEXT,
  wrapped_mk_pwd_nonce TEXT,
  created_at TEXT NOT NULL,
  FOREIGN KEY(account_id, library_id) REFERENCES libraries(account_id, library_id) ON DELETE CASCADE);
CREATE INDEX IF NOT EXISTS bases_library ON bases(account_id, library_id, seq);
CREATE TABLE IF NOT EXISTS changesets(
  id TEXT PRIMARY KEY,
  account_id TEXT NOT NULL,
  library_id TEXT NOT NULL,
  seq INTEGER NOT NULL,
  nonce TEXT NOT NULL,
  ciphertext BLOB NOT NULL,
  size_bytes INTEGER NOT NULL,
  created_at TEXT NOT NULL,
  FOREIGN KEY(account_id, library_id) REFERENCES libraries(account_id, library_id) ON DELETE CASCADE);
CREATE INDEX IF NOT EXISTS changesets_library ON changesets(account_id, library_id, seq);
CREATE TABLE IF NOT EXISTS media(
  account_id TEXT NOT NULL,
  library_id TEXT NOT NULL,
  hash TEXT NOT NULL,
  nonce TEXT NOT NULL,
  ciphertext BLOB NOT NULL,
  size_bytes INTEGER NOT NULL,
  created_at TEXT NOT NULL,
  PRIMARY KEY(account_id, library_id, hash),
  FOREIGN KEY(account_id, library_id) REFERENCES libraries(account_id, library_id) ON DELETE CASCADE);
CREATE TABLE IF NOT EXISTS llm_usage(
  account_id TEXT NOT NULL REFERENCES accounts(id) ON DELETE CASCADE,
  month TEXT NOT NULL,
  calls INTEGER NOT NULL,
  PRIMARY KEY(account_id, month));
)sql";

} // namespace

// Runs at every opening. IF NOT EXISTS leaves existing tables untouched, so a column added to the
// schema text reaches new databases only.
ServiceDb::ServiceDb(const std::string& path) : m_db(path) {
    m_db.exec(kSchema);
}

Transaction::Transaction(sqlite::Database& db) : m_db(db) {
    // IMMEDIATE takes the write lock up front, so a read followed by a write cannot lose out to
    // another writer in between. SQLite does not nest BEGIN, so a connection can hold one
    // Transaction at a time.
    m_db.exec("BEGIN IMMEDIATE");
}

Transaction::~Transaction() {
    if (!m_done) {
        // The destructor may run while another exception unwinds, where a second one would end the
        // process. ROLLBACK can fail because SQLite has already rolled back by itself.
        try {
            m_db.exec("ROLLBACK");
        } catch (...) {
        }
    }
}

void Transaction::commit() {
    m_db.exec("COMMIT");
    // Set only after COMMIT has succeeded; if it throws, the destructor still rolls back.
    m_done = true;
}

} // namespace brimvale::service
