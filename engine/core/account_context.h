// SPDX-License-Identifier: MIT
#pragma once

#include <mutex>
#include <optional>
#include <string>

namespace brimvale::core {

// The current account id: set by the session gate after the current-user call,
// cleared at session expiry and sign-out. Scopes the settings record and the
// credential-store names. Memory only.
class AccountContext {
public:
    void set(std::string id);
    void clear();
    std::optional<std::string> get() const;

private:
    mutable std::mutex m_mutex;
    std::optional<std::string> m_id;
};

} // namespace brimvale::core
