// SPDX-License-Identifier: MIT
#pragma once

#include "service/service_config.h"
#include "service/service_db.h"

#include <cstdint>
#include <mutex>
#include <optional>
#include <string>

namespace brimvale::service {

struct Account {
    std::string id;
    std::string email;
    std::optional<std::string> nickname;
    std::string createdAt;
};

struct TokenPair {
    std::string accessToken;
    std::string refreshToken;
};

// Accounts, password hashes and sessions. A session is one sign-in: one
// refresh token and the access tokens renewed from it. Tokens are random 256-bit
// values handed out once; only their SHA-256 is stored.
class AccountStore {
  public:
    AccountStore(ServiceDb& db, const ServiceConfig& config);

    // Throws HttpError: 400 for a malformed email, password or nickname, 409
    // when the email (case-insensitive) is taken.
    Account createAccount(const std::string& email, const std::string& password,
                          const std::optional<std::string>& nickname);
    // The account when the email and password match; nothing otherwise, in
    // about the same time either way.
    std::optional<Account> verifyCredentials(const std::string& email, const std::string& password);
    std::optional<Account> find(const std::string& accountId);

    TokenPair openSession(const std::string& accountId);
    // A new access token for a live, unrevoked refresh token.
    std::optional<std::string> renewAccess(const std::string& refreshToken);
    // The account of a live access token of a live session.
    std::optional<std::string> accountForAccessToken(const std::string& accessToken);
    // Revokes the session of the access token and, when given and owned by the
    // same account, the session of that refresh token.
    void closeSession(const std::string& accessToken, const std::optional<std::string>& refreshToken);

    std::int64_t accessTtlSeconds() const { return m_config.accessTtlSeconds; }

  private:
    void rekeyEmails();
    std::string hashPassword(const std::string& password) const;
    const std::string& dummyHash();

    ServiceDb& m_db;
    const ServiceConfig& m_config;
    std::once_flag m_dummyOnce;
    std::string m_dummyHash; // verified against for unknown emails
};

} // namespace brimvale::service
