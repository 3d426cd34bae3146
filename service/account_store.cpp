// SPDX-License-Identifier: MIT
#include "service/account_store.h"

#include "service/email_identity.h"
#include "service/route_support.h"
#include "support/ids.h"
#include "support/secret_bytes.h"
#include "support/sha256.h"
#include "support/sodium_init.h"
#include "support/timestamp.h"

#include <sodium.h>

#include <cctype>
#include <mutex>
#include <stdexcept>
#include <vector>

namespace brimvale::service {
namespace {

// Stores accounts and sign-in sessions in the service database and answers who a password or token
// belongs to. An account is found by an email key derived from its address, and the address itself
// is kept for display. A sign-in goes from verifyCredentials to openSession, which issues both
// tokens; renewAccess adds access tokens to that session and closeSession ends it. Tokens are
// looked up by hash, so the plain values exist only in what is returned. Methods take the database
// lock themselves, and the costly password hashing runs outside it.
constexpr size_t kMaxPasswordBytes = 1024;
// Counted in code points, not bytes: 32 Chinese characters of three UTF-8 bytes each take 96 bytes
// and still fit.
constexpr size_t kMaxNicknameChars = 32;

// 32 bytes give 43 base64 characters without padding. The encoded length also counts the
// terminating zero, 44 in all, so the last character is cut off before the string is returned.
std::string randomToken() {
    std::uint8_t bytes[32];
    randombytes_buf(bytes, sizeof bytes);
    constexpr int variant = sodium_base64_VARIANT_URLSAFE_NO_PADDING;
    std::string out(sodium_base64_encoded_len(sizeof bytes, variant), '\0');
    sodium_bin2base64(out.data(), out.size(), bytes, sizeof bytes, variant);
    out.resize(out.size() - 1);
    sodium_memzero(bytes, sizeof bytes);
    return out;
}

// A fast hash without salt is enough here because a token has 256 random bits and cannot be
// guessed as a password can. The same token always gives the same hash, which lets the queries
// find it by equality.
std::string tokenHash(const std::string& token) {
    return sha256Hex(token);
}

std::string asciiLower(std::string text) {
    for (char& c : text)
        c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return text;
}

// Skips UTF-8 continuation bytes, those of the form 10xxxxxx, so the nine bytes of "爱丽丝" count as
// 3.
size_t codePoints(const std::string& text) {
    size_t n = 0;
    for (unsigned char c : text)
        if ((c & 0xC0) != 0x80) ++n;
    return n;
}

// A check of shape, not a full parse: something must stand on both sides of the last @, and ASCII
// blanks and control characters are refused. "a@b" passes and "alice" does not. Bytes from 0x80 up
// are let through, so non-ASCII addresses depend on normalizedEmail for anything stricter.
bool plausibleEmail(const std::string& email) {
    if (email.size() < 3 || email.size() > 254) return false;
    const auto at = email.rfind('@');
    if (at == std::string::npos || at == 0 || at + 1 == email.size()) return false;
    for (unsigned char c : email)
        if (c <= 0x20 || c == 0x7F) return false;
    return true;
}

// Relies on the column order id, email, nickname, created_at. Queries may add columns only after
// these, as verifyCredentials does with the password hash. A NULL nickname becomes an absent one.
Account readAccount(sqlite::Statement& s) {
    Account a{s.text(0), s.text(1), std::nullopt, s.text(3)};
    if (!s.isNull(2)) a.nickname = s.text(2);
    return a;
}

} // namespace

// Sodium has to be ready before a token or password hash is made, and the keys are brought up to
// date before the store can be used. The config is held by reference and must outlive the store.
AccountStore::AccountStore(ServiceDb& db, const ServiceConfig& config) : m_db(db), m_config(config) {
    ensureSodium();
    rekeyEmails();
}

void AccountStore::rekeyEmails() {
    // Accounts made when only ASCII was folded: give non-ASCII addresses the
    // current key, unless another account already holds it (then the old key
    // still signs in, see verifyCredentials).
    auto lock = m_db.lock();
    Transaction tx(m_db.db());
    std::vector<std::pair<std::string, std::string>> changes;
    {
        // The pattern picks addresses with at least one character outside the range from space to
        // tilde. Plain ASCII addresses are not read at all.
        auto s = m_db.db().prepare("SELECT id, email, email_key FROM accounts WHERE email GLOB '*[^ -~]*'");
        while (s.step()) {
            const std::string email = s.text(1);
            const std::string key = emailKey(normalizedEmail(email).value_or(email));
            // Keys that are already current are skipped, so repeating this at each start changes
            // nothing more. Changes are collected first so that the table is not updated while the
            // query is still stepping through it.
            if (key != s.text(2)) changes.emplace_back(s.text(0), key);
        }
    }
    // If two old accounts now map to one key, the first update takes it, and NOT EXISTS leaves the
    // second with its old key.
    for (const auto& [id, key] : changes)
        m_db.db()
            .prepare("UPDATE accounts SET email_key = ? WHERE id = ? AND NOT EXISTS "
                     "(SELECT 1 FROM accounts WHERE email_key = ?)")
            .bind(1, key)
            .bind(2, id)
            .bind(3, key)
            .run();
    tx.commit();
}

const std::string& AccountStore::dummyHash() {
    // Made on first use, not at start-up: one hash at the INTERACTIVE cost
    // takes a noticeable part of a second.
    std::call_once(m_dummyOnce, [this] { m_dummyHash = hashPassword(randomToken()); });
    return m_dummyHash;
}

// An unrecognised cost setting falls back to INTERACTIVE. The result string carries its own salt
// and cost, so hashes made under an earlier setting still verify after the setting changes.
std::string AccountStore::hashPassword(const std::string& password) const {
    unsigned long long ops = crypto_pwhash_argon2id_OPSLIMIT_INTERACTIVE;
    size_t mem = crypto_pwhash_argon2id_MEMLIMIT_INTERACTIVE;
    if (m_config.passwordHashCost == "moderate") {
        ops = crypto_pwhash_argon2id_OPSLIMIT_MODERATE;
        mem = crypto_pwhash_argon2id_MEMLIMIT_MODERATE;
    } else if (m_config.passwordHashCost == "min") {
        ops = crypto_pwhash_argon2id_OPSLIMIT_MIN;
        mem = crypto_pwhash_argon2id_MEMLIMIT_MIN;
    }
    char out[crypto_pwhash_argon2id_STRBYTES];
    if (crypto_pwhash_argon2id_str(out, password.data(), password.size(), ops, mem) != 0)
        throw std::runtime_error("password hashing ran out of memory");
    return out;
}

Account AccountStore::createAccount(const std::string& rawEmail, const std::string& password,
                                    const std::optional<std::string>& rawNickname) {
    const auto normalized = normalizedEmail(trimBlanks(rawEmail));
    if (!normalized || !plausibleEmail(*normalized)) throw HttpError{400, "邮箱格式不正确"};
    const std::string& email = *normalized;
    if (password.empty()) throw HttpError{400, "请填写密码"};
    if (password.size() > kMaxPasswordBytes) throw HttpError{400, "密码过长"};
    // A nickname made only of blanks is stored as none, not as an empty text.
    std::optional<std::string> nickname;
    if (rawNickname) {
        const std::string n = trimBlanks(*rawNickname);
        if (codePoints(n) > kMaxNicknameChars) throw HttpError{400, "昵称最多 32 个字符"};
        if (!n.empty()) nickname = n;
    }
    const std::string key = emailKey(email);
    {
        // A first look that spares the hashing for a taken address. It cannot settle the matter,
        // as the lock is released again.
        auto lock = m_db.lock();
        auto s = m_db.db().prepare("SELECT 1 FROM accounts WHERE email_key = ?");
        s.bind(1, key);
        if (s.step()) throw HttpError{409, "该邮箱已注册"};
    }
    std::string hash = hashPassword(password); // slow: outside the lock
    Account account{newId(), email, nickname, timestamp::now()};
    // Another request may have registered the same key during the hashing. This check and the
    // insert share one lock, so of two simultaneous sign-ups through this store the second gets
    // 409.
    auto lock = m_db.lock();
    auto exists = m_db.db().prepare("SELECT 1 FROM accounts WHERE email_key = ?");
    exists.bind(1, key);
    if (exists.step()) throw HttpError{409, "该邮箱已注册"};
    auto insert = m_db.db().prepare("INSERT INTO accounts(id, email, email_key, password_hash, nickname, "
                                    "created_at) VALUES(?, ?, ?, ?, ?, ?)");
    insert.bind(1, account.id).bind(2, email).bind(3, key).bind(4, hash);
    if (nickname)
        insert.bind(5, *nickname);
    else
        insert.bindNull(5);
    insert.bind(6, account.createdAt);
    insert.run();
    return account;
}

std::optional<Account> AccountStore::verifyCredentials(const std::string& email,
                                                       const std::string& password) {
    std::optional<Account> account;
    std::string hash;
    const std::string trimmed = trimBlanks(email);
    std::vector<std::string> keys;
    // An address that cannot be normalized gets no current key, and only the old one is tried.
    if (const auto normalized = normalizedEmail(trimmed)) keys.push_back(emailKey(*normalized));
    // The key of accounts that the current rule could not take over.
    if (keys.empty() || keys.front() != asciiLower(trimmed)) keys.push_back(asciiLower(trimmed));
    {
        auto lock = m_db.lock();
        // The current key is tried first, so an account that holds it wins over one still stored
        // under the old key.
        for (const auto& key : keys) {
            auto s = m_db.db().prepare(
                "SELECT id, email, nickname, created_at, password_hash FROM accounts WHERE email_key = ?");
            s.bind(1, key);
            if (s.step()) {
                account = readAccount(s);
                hash = s.text(4);
                break;
            }
        }
    }
    // An unknown email is verified against the dummy hash, so it costs one Argon2 run just like a
    // wrong password.
    if (!account) hash = dummyHash();
    if (password.size() > kMaxPasswordBytes) return std::nullopt;
    const bool ok = crypto_pwhash_argon2id_str_verify(hash.c_str(), password.data(), password.size()) == 0;
    // Both conditions count: without an account the result is nothing, whatever the check against
    // the dummy hash said.
    if (!ok || !account) return std::nullopt;
    return account;
}

std::optional<Account> AccountStore::find(const std::string& accountId) {
    auto lock = m_db.lock();
    auto s = m_db.db().prepare("SELECT id, email, nickname, created_at FROM accounts WHERE id = ?");
    s.bind(1, accountId);
    if (!s.step()) return std::nullopt;
    return readAccount(s);
}

// Opening a session also clears out expired tokens and dead sessions, so no separate cleanup is
// needed for them. Removal and both inserts share one transaction, so a failure leaves no session
// without its access token.
TokenPair AccountStore::openSession(const std::string& accountId) {
    TokenPair pair{randomToken(), randomToken()};
    // One instant serves both expiries, in milliseconds. With now at 10000 and an access lifetime
    // of 1 second, the token expires at 11000 and is already refused at exactly 11000.
    const std::int64_t now = nowMillis();
    const std::string sessionId = newId();
    auto lock = m_db.lock();
    Transaction tx(m_db.db());
    m_db.db().prepare("DELETE FROM access_tokens WHERE expires_at <= ?").bind(1, now).run();
    m_db.db().prepare("DELETE FROM sessions WHERE refresh_expires_at <= ? OR revoked = 1").bind(1, now).run();
    m_db.db()
        .prepare("INSERT INTO sessions(id, account_id, refresh_hash, refresh_expires_at, created_at) "
                 "VALUES(?, ?, ?, ?, ?)")
        .bind(1, sessionId)
        .bind(2, accountId)
        .bind(3, tokenHash(pair.refreshToken))
        .bind(4, now + m_config.refreshTtlSeconds * 1000)
        .bind(5, timestamp::now())
        .run();
    m_db.db()
        .prepare("INSERT INTO access_tokens(token_hash, session_id, expires_at) VALUES(?, ?, ?)")
        .bind(1, tokenHash(pair.accessToken))
        .bind(2, sessionId)
        .bind(3, now + m_config.accessTtlSeconds * 1000)
        .run();
    tx.commit();
    return pair;
}

// The refresh token stays the same and its expiry is not extended, so renewing cannot prolong a
// sign-in. Access tokens issued earlier keep working until their own expiry.
std::optional<std::string> AccountStore::renewAccess(const std::string& refreshToken) {
    const std::int64_t now = nowMillis();
    auto lock = m_db.lock();
    auto s = m_db.db().prepare(
        "SELECT id FROM sessions WHERE refresh_hash = ? AND revoked = 0 AND refresh_expires_at > ?");
    s.bind(1, tokenHash(refreshToken)).bind(2, now);
    if (!s.step()) return std::nullopt;
    const std::string sessionId = s.text(0);
    std::string access = randomToken();
    m_db.db()
        .prepare("INSERT INTO access_tokens(token_hash, session_id, expires_at) VALUES(?, ?, ?)")
        .bind(1, tokenHash(access))
        .bind(2, sessionId)
        .bind(3, now + m_config.accessTtlSeconds * 1000)
        .run();
    return access;
}

// Unknown, expired and revoked tokens all give nothing, so callers cannot tell them apart. The
// join makes revoking a session take effect on its tokens at once.
std::optional<std::string> AccountStore::accountForAccessToken(const std::string& accessToken) {
    auto lock = m_db.lock();
    auto s =
        m_db.db().prepare("SELECT s.account_id FROM access_tokens a JOIN sessions s ON s.id = a.session_id "
                          "WHERE a.token_hash = ? AND a.expires_at > ? AND s.revoked = 0");
    s.bind(1, tokenHash(accessToken)).bind(2, nowMillis());
    if (!s.step()) return std::nullopt;
    return s.text(0);
}

void AccountStore::closeSession(const std::string& accessToken,
                                const std::optional<std::string>& refreshToken) {
    auto lock = m_db.lock();
    Transaction tx(m_db.db());
    auto s = m_db.db().prepare("SELECT s.id, s.account_id FROM access_tokens a JOIN sessions s "
                               "ON s.id = a.session_id WHERE a.token_hash = ?");
    s.bind(1, tokenHash(accessToken));
    // An unknown token ends here without a commit; nothing has been written yet.
    if (!s.step()) return;
    const std::string sessionId = s.text(0);
    const std::string accountId = s.text(1);
    // The session row stays, marked as revoked, until the next openSession removes it, while its
    // access tokens go at once.
    auto revoke = [&](const std::string& id) {
        m_db.db().prepare("UPDATE sessions SET revoked = 1 WHERE id = ?").bind(1, id).run();
        m_db.db().prepare("DELETE FROM access_tokens WHERE session_id = ?").bind(1, id).run();
    };
    revoke(sessionId);
    if (refreshToken) {
        // The account condition keeps a caller from ending another user's session by sending that
        // user's refresh token. If the token belongs to the session just revoked, revoking it
        // again changes nothing.
        auto other = m_db.db().prepare("SELECT id FROM sessions WHERE refresh_hash = ? AND account_id = ?");
        other.bind(1, tokenHash(*refreshToken)).bind(2, accountId);
        if (other.step()) revoke(other.text(0));
    }
    tx.commit();
}

} // namespace brimvale::service
