// SPDX-License-Identifier: MIT
#pragma once

#include <optional>
#include <string>

namespace brimvale {
class KvStore;
}

namespace brimvale::core {

inline constexpr const char* kAccessTokenKey = "brimvale.access_token";
inline constexpr const char* kRefreshTokenKey = "brimvale.refresh_token";

// The two session tokens in the local key-value store. A failing store reads
// as no token; writes and removals then silently do nothing.
class TokenStore {
public:
    explicit TokenStore(KvStore& kv) : m_kv(kv) {}

    std::optional<std::string> accessToken();
    std::optional<std::string> refreshToken();
    void store(const std::string& access, const std::string& refresh);
    void clear();
    bool hasAccessToken(); // a non-empty access token is stored

private:
    KvStore& m_kv;
};

} // namespace brimvale::core
