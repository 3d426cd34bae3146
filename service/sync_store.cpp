// SPDX-License-Identifier: MIT
#include "service/sync_store.h"

#include "support/ids.h"
#include "support/timestamp.h"

namespace brimvale::service {
namespace {

// Stores and reads encrypted library data in SQL tables, with each query limited to one account.
// Public methods take the database lock first, and those that write also open a transaction, so a
// sequence number and the row that carries it are committed together. Bases and changesets draw
// their numbers from one counter in the library's row, which is created on first use. Adding a
// base also prunes old history and records how far that went, and the changeset listing compares a
// caller's position with that mark.
std::optional<std::string> optionalColumn(const sqlite::Statement& s, int column) {
    if (s.isNull(column)) return std::nullopt;
    return s.text(column);
}

// An absent value is stored as NULL rather than as empty text, so optionalColumn can later tell
// "not sent" from "sent empty".
void bindOptional(sqlite::Statement& s, int index, const std::optional<std::string>& value) {
    if (value)
        s.bind(index, *value);
    else
        s.bindNull(index);
}

} // namespace

SyncStore::SyncStore(ServiceDb& db) : m_db(db) {}

// Call only with the lock held and a transaction open, as addBase and addChangeset do. It takes
// neither itself, and without them another writer could raise the counter between the UPDATE and
// the SELECT. The INSERT creates a missing library row and leaves an existing one alone, so the
// UPDATE always has a row to raise. The first number of a new library is 1.
std::int64_t SyncStore::nextSeq(const std::string& account, const std::string& libraryId) {
    auto& db = m_db.db();
    db.prepare("INSERT INTO libraries(account_id, library_id, updated_at) VALUES(?, ?, ?) "
               "ON CONFLICT(account_id, library_id) DO NOTHING")
        .bind(1, account)
        .bind(2, libraryId)
        .bind(3, timestamp::now())
        .run();
    db.prepare("UPDATE libraries SET last_seq = last_seq + 1, updated_at = ? WHERE account_id = ? AND "
               "library_id = ?")
        .bind(1, timestamp::now())
        .bind(2, account)
        .bind(3, libraryId)
        .run();
    auto s = db.prepare("SELECT last_seq FROM libraries WHERE account_id = ? AND library_id = ?");
    s.bind(1, account).bind(2, libraryId);
    s.step();
    return s.integer(0);
}

// A given library id is echoed even if it has no row, with latestSeq 0 and no base. Without an id,
// an account that has no libraries gets an entirely empty state.
LibraryState SyncStore::state(const std::string& account, const std::optional<std::string>& libraryId) {
    auto lock = m_db.lock();
    auto& db = m_db.db();
    LibraryState out;
    std::optional<std::string> library = libraryId;
    if (!library) {
        // The account's library: the one whose base arrived last, else the one
        // touched last.
        auto s = db.prepare(
            "SELECT l.library_id FROM libraries l LEFT JOIN bases b ON b.account_id = l.account_id "
            "AND b.library_id = l.library_id WHERE l.account_id = ? GROUP BY l.library_id "
            "ORDER BY MAX(b.created_at) IS NULL, MAX(b.created_at) DESC, l.updated_at DESC LIMIT 1");
        // The LEFT JOIN keeps libraries without bases, whose MAX(created_at) is NULL. "IS NULL"
        // yields 0 or 1, so sorting by it first puts every library with a base ahead of those
        // without.
        s.bind(1, account);
        if (s.step()) library = s.text(0);
    }
    if (!library) return out;
    out.libraryId = library;
    auto lib = db.prepare("SELECT last_seq FROM libraries WHERE account_id = ? AND library_id = ?");
    lib.bind(1, account).bind(2, *library);
    if (lib.step()) out.latestSeq = lib.integer(0);
    auto b = db.prepare(
        "SELECT id, seq, size_bytes, created_at FROM bases WHERE account_id = ? AND library_id = ? "
        "ORDER BY seq DESC LIMIT 1");
    b.bind(1, account).bind(2, *library);
    if (b.step()) out.base = BaseInfo{b.text(0), b.integer(1), b.integer(2), b.text(3), *library};
    return out;
}

// The check against coversSeq, the new number, the insert and the pruning share one lock and one
// transaction. No changeset can therefore slip in between the check and the base that claims to
// cover it.
BaseInfo SyncStore::addBase(const std::string& account, const std::string& libraryId,
                            const std::string& nonce, const std::string& ciphertext, const BaseWraps& wraps,
                            std::optional<std::int64_t> coversSeq) {
    auto lock = m_db.lock();
    auto& db = m_db.db();
    Transaction tx(db);
    if (coversSeq) {
        auto latest = db.prepare("SELECT last_seq FROM libraries WHERE account_id = ? AND library_id = ?");
        latest.bind(1, account).bind(2, libraryId);
        // With last_seq 2, a coversSeq of 1 throws and 2 passes. A library without a row has
        // nothing to hide, so any value passes. The throw comes before the first write, so no
        // number is used up.
        if (latest.step() && latest.integer(0) > *coversSeq) throw StaleBase{latest.integer(0)};
    }
    // Braced initialisers run from left to right, so the number is taken before the time is read.
    // The size is that of the raw ciphertext.
    BaseInfo info{newId(), nextSeq(account, libraryId), static_cast<std::int64_t>(ciphertext.size()),
                  timestamp::now(), libraryId};
    auto insert =
        db.prepare("INSERT INTO bases(id, account_id, library_id, seq, nonce, ciphertext, size_bytes, "
                   "wrapped_mk, wrapped_mk_nonce, wrapped_mk_pwd, wrapped_mk_pwd_nonce, created_at) "
                   "VALUES(?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?)");
    insert.bind(1, info.id).bind(2, account).bind(3, libraryId).bind(4, info.seq).bind(5, nonce);
    insert.bindBlob(6, ciphertext).bind(7, info.sizeBytes);
    bindOptional(insert, 8, wraps.wrappedMK);
    bindOptional(insert, 9, wraps.wrappedMKNonce);
    bindOptional(insert, 10, wraps.wrappedMKPwd);
    bindOptional(insert, 11, wraps.wrappedMKPwdNonce);
    insert.bind(12, info.createdAt);
    insert.run();

    // Keep the newest bases; drop the rest and every changeset that no kept
    // base needs any more.
    auto oldest =
        db.prepare("SELECT seq FROM bases WHERE account_id = ? AND library_id = ? ORDER BY seq DESC "
                   "LIMIT 1 OFFSET ?");
    // Skipping nine rows from the newest lands on the tenth, the oldest base to keep. With fewer
    // than ten bases there is no such row and nothing is pruned.
    oldest.bind(1, account).bind(2, libraryId).bind(3, std::int64_t{kKeptBases - 1});
    if (oldest.step()) {
        const std::int64_t keepFrom = oldest.integer(0);
        db.prepare("DELETE FROM bases WHERE account_id = ? AND library_id = ? AND seq < ?")
            .bind(1, account)
            .bind(2, libraryId)
            .bind(3, keepFrom)
            .run();
        // The highest number must be read before the DELETE below removes those rows. MAX over no
        // rows still returns one row holding NULL, hence the isNull test when no changeset is old
        // enough.
        auto pruned =
            db.prepare("SELECT MAX(seq) FROM changesets WHERE account_id = ? AND library_id = ? AND seq < ?");
        pruned.bind(1, account).bind(2, libraryId).bind(3, keepFrom);
        if (pruned.step() && !pruned.isNull(0)) {
            // The mark is the last dropped changeset, not keepFrom. If changeset 1 was dropped and
            // the oldest kept base is 3, a caller at 1 has lost nothing and need not resync. The
            // two-argument MAX keeps the mark from moving backwards.
            db.prepare(
                  "UPDATE libraries SET pruned_through = MAX(pruned_through, ?) WHERE account_id = ? AND "
                  "library_id = ?")
                .bind(1, pruned.integer(0))
                .bind(2, account)
                .bind(3, libraryId)
                .run();
            db.prepare("DELETE FROM changesets WHERE account_id = ? AND library_id = ? AND seq < ?")
                .bind(1, account)
                .bind(2, libraryId)
                .bind(3, keepFrom)
                .run();
        }
    }
    tx.commit();
    return info;
}

// Matching on the account as well as the id makes another account's base look the same as one that
// does not exist: both give nullopt.
std::optional<StoredBlob> SyncStore::base(const std::string& account, const std::string& id) {
    auto lock = m_db.lock();
    auto s = m_db.db().prepare(
        "SELECT id, library_id, seq, nonce, ciphertext, size_bytes, created_at, wrapped_mk, "
        "wrapped_mk_nonce, wrapped_mk_pwd, wrapped_mk_pwd_nonce FROM bases "
        "WHERE id = ? AND account_id = ?");
    s.bind(1, id).bind(2, account);
    if (!s.step()) return std::nullopt;
    StoredBlob blob{s.text(0), s.text(1), s.integer(2), s.text(3), s.text(4), s.integer(5), s.text(6), {}};
    blob.wraps =
        BaseWraps{optionalColumn(s, 7), optionalColumn(s, 8), optionalColumn(s, 9), optionalColumn(s, 10)};
    return blob;
}

// Leaves nonce, ciphertext and wraps out of the query, so a listing does not load the stored
// blobs. Bases created at the same time are ordered by their number.
std::vector<BaseInfo> SyncStore::bases(const std::string& account) {
    auto lock = m_db.lock();
    auto s = m_db.db().prepare(
        "SELECT id, seq, size_bytes, created_at, library_id FROM bases WHERE account_id = ? "
        "ORDER BY created_at DESC, seq DESC");
    s.bind(1, account);
    std::vector<BaseInfo> out;
    while (s.step())
        out.push_back(BaseInfo{s.text(0), s.integer(1), s.integer(2), s.text(3), s.text(4)});
    return out;
}

// Never prunes: changesets pile up until a later addBase drops those older than the oldest kept
// base.
BaseInfo SyncStore::addChangeset(const std::string& account, const std::string& libraryId,
                                 const std::string& nonce, const std::string& ciphertext) {
    auto lock = m_db.lock();
    auto& db = m_db.db();
    Transaction tx(db);
    BaseInfo info{newId(), nextSeq(account, libraryId), static_cast<std::int64_t>(ciphertext.size()),
                  timestamp::now(), libraryId};
    auto insert = db.prepare("INSERT INTO changesets(id, account_id, library_id, seq, nonce, ciphertext, "
                             "size_bytes, created_at) VALUES(?, ?, ?, ?, ?, ?, ?, ?)");
    insert.bind(1, info.id).bind(2, account).bind(3, libraryId).bind(4, info.seq).bind(5, nonce);
    insert.bindBlob(6, ciphertext).bind(7, info.sizeBytes).bind(8, info.createdAt);
    insert.run();
    tx.commit();
    return info;
}

ChangesetListing SyncStore::changesetsAfter(const std::string& account, const std::string& libraryId,
                                            std::int64_t afterSeq) {
    auto lock = m_db.lock();
    auto& db = m_db.db();
    ChangesetListing out;
    auto lib = db.prepare("SELECT pruned_through FROM libraries WHERE account_id = ? AND library_id = ?");
    lib.bind(1, account).bind(2, libraryId);
    // A caller below the mark would get a list with a hole in it, so it gets the flag and no
    // changesets. With pruned_through at 1, afterSeq 0 must resync and 1 is served. An unknown
    // library gives an empty list without the flag.
    if (lib.step() && afterSeq < lib.integer(0)) {
        out.resyncRequired = true;
        return out;
    }
    auto s = db.prepare("SELECT id, seq, size_bytes, created_at FROM changesets WHERE account_id = ? AND "
                        "library_id = ? AND seq > ? ORDER BY seq");
    s.bind(1, account).bind(2, libraryId).bind(3, afterSeq);
    while (s.step())
        out.changesets.push_back(BaseInfo{s.text(0), s.integer(1), s.integer(2), s.text(3), libraryId});
    return out;
}

std::optional<StoredBlob> SyncStore::changeset(const std::string& account, const std::string& id) {
    auto lock = m_db.lock();
    auto s = m_db.db().prepare("SELECT id, library_id, seq, nonce, ciphertext, size_bytes, created_at FROM "
                               "changesets WHERE id = ? AND account_id = ?");
    s.bind(1, id).bind(2, account);
    if (!s.step()) return std::nullopt;
    return StoredBlob{s.text(0), s.text(1), s.integer(2), s.text(3), s.text(4), s.integer(5), s.text(6), {}};
}

// Media takes no sequence number, so an upload does not show in latestSeq. It still creates the
// library row, which lets state() find a library that holds nothing but media.
void SyncStore::putMedia(const std::string& account, const std::string& libraryId, const std::string& hash,
                         const std::string& nonce, const std::string& ciphertext) {
    auto lock = m_db.lock();
    auto& db = m_db.db();
    Transaction tx(db);
    db.prepare("INSERT INTO libraries(account_id, library_id, updated_at) VALUES(?, ?, ?) "
               "ON CONFLICT(account_id, library_id) DO NOTHING")
        .bind(1, account)
        .bind(2, libraryId)
        .bind(3, timestamp::now())
        .run();
    // Uploading a hash again replaces nonce, ciphertext and size together, as the ciphertext can
    // only be decrypted with its own nonce. created_at keeps the time of the first upload.
    auto s = db.prepare(
        "INSERT INTO media(account_id, library_id, hash, nonce, ciphertext, size_bytes, created_at) "
        "VALUES(?, ?, ?, ?, ?, ?, ?) ON CONFLICT(account_id, library_id, hash) DO UPDATE SET "
        "nonce = excluded.nonce, ciphertext = excluded.ciphertext, size_bytes = excluded.size_bytes");
    s.bind(1, account).bind(2, libraryId).bind(3, hash).bind(4, nonce).bindBlob(5, ciphertext);
    s.bind(6, static_cast<std::int64_t>(ciphertext.size())).bind(7, timestamp::now());
    s.run();
    tx.commit();
}

std::vector<std::string> SyncStore::mediaHashes(const std::string& account, const std::string& libraryId) {
    auto lock = m_db.lock();
    auto s =
        m_db.db().prepare("SELECT hash FROM media WHERE account_id = ? AND library_id = ? ORDER BY hash");
    s.bind(1, account).bind(2, libraryId);
    std::vector<std::string> out;
    while (s.step())
        out.push_back(s.text(0));
    return out;
}

std::optional<StoredBlob> SyncStore::media(const std::string& account, const std::string& libraryId,
                                           const std::string& hash) {
    auto lock = m_db.lock();
    auto s =
        m_db.db().prepare("SELECT hash, library_id, nonce, ciphertext, size_bytes, created_at FROM media "
                          "WHERE account_id = ? AND library_id = ? AND hash = ?");
    s.bind(1, account).bind(2, libraryId).bind(3, hash);
    if (!s.step()) return std::nullopt;
    // The hash stands in as the id, and seq is 0 because media has no place in the sequence. The
    // wraps stay empty.
    return StoredBlob{s.text(0), s.text(1), 0, s.text(2), s.text(3), s.integer(4), s.text(5), {}};
}

std::optional<std::string> SyncStore::salt(const std::string& account) {
    auto lock = m_db.lock();
    auto s = m_db.db().prepare("SELECT backup_salt FROM accounts WHERE id = ?");
    s.bind(1, account);
    if (!s.step() || s.isNull(0)) return std::nullopt;
    return s.text(0);
}

// The salt is written once and never replaced here. Reading and writing under one lock keeps two
// first calls from both finding it unset: the second sees the stored value and gets Same or
// Conflict.
SaltOutcome SyncStore::setSalt(const std::string& account, const std::string& salt) {
    auto lock = m_db.lock();
    auto& db = m_db.db();
    Transaction tx(db);
    auto s = db.prepare("SELECT backup_salt FROM accounts WHERE id = ?");
    s.bind(1, account);
    if (s.step() && !s.isNull(0)) return s.text(0) == salt ? SaltOutcome::Same : SaltOutcome::Conflict;
    db.prepare("UPDATE accounts SET backup_salt = ? WHERE id = ?").bind(1, salt).bind(2, account).run();
    tx.commit();
    return SaltOutcome::Stored;
}

} // namespace brimvale::service
