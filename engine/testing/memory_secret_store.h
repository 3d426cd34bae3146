// SPDX-License-Identifier: MIT
#pragma once

#include "core/secret_store.h"

#include <map>
#include <mutex>
#include <optional>
#include <string>

namespace brimvale::testing {

// A credential store in memory, with switches to make each step fail.
class MemorySecretStore : public core::SecretStore {
public:
    std::map<std::string, std::string> entries;
    std::optional<std::string> failInit;  // reason for "entry init failed"
    std::optional<std::string> failWrite; // reason for "store failed"
    std::optional<std::string> failRead;
    std::optional<std::string> failRemove;

protected:
    void writeEntry(const std::string& key, const std::string& value) override;
    std::optional<std::string> readEntry(const std::string& key) override;
    void removeEntry(const std::string& key) override;

private:
    std::mutex m_mutex;
};

} // namespace brimvale::testing
