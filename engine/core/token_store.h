// SPDX-License-Identifier: MIT
#pragma once

#include <mutex>
#include <optional>
#include <string>

namespace brimvale {
class KvStore;
}

namespace brimvale::core {

class SecretStore;

inline constexpr const char* kAccessTokenKey = "brimvale.access_token";
inline constexpr const char* kRefreshTokenKey = "brimvale.refresh_token";

// The two session tokens. They live in the credential store, one entry per
// data directory, and in memory once read; the key-value store keeps them
// only when no credential store answers (a terminal without a desktop
// session), and tokens an older version left there move over on first read.
// A failing store reads as no token; writes and removals then do nothing.
class TokenStore {
  public:
    TokenStore(KvStore& kv, SecretStore& secrets, const std::string& dataDir);
    ~TokenStore();

    std::optional<std::string> accessToken();
    std::optional<std::string> refreshToken();
    void store(const std::string& access, const std::string& refresh);
    void clear();
    bool hasAccessToken(); // a non-empty access token is stored

    // "session:" and a digest of the data directory: two data directories on
    // one computer are two machines with two sessions.
    static std::string credentialKey(const std::string& dataDir);

  private:
    struct Tokens {
        std::string access, refresh;
    };
    const std::optional<Tokens>& loadLocked();
    std::optional<Tokens> readKv();
    void writeKv(const Tokens& tokens);
    void removeKv();
    void forget() noexcept;

    KvStore& m_kv;
    SecretStore& m_secrets;
    const std::string m_key;
    std::mutex m_mutex;
    bool m_loaded = false;
    std::optional<Tokens> m_tokens;
};

} // namespace brimvale::core
