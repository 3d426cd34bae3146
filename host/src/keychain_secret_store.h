// SPDX-License-Identifier: MIT
#pragma once

#include "core/secret_store.h"

namespace brimvale::host {

// The operating system's credential store through QtKeychain (Credential
// Manager, Keychain, Secret Service), service name "brimvale", account = key.
// Each call runs its job to completion in a local event loop, so it may be
// called from any thread that Qt can give an event loop (worker threads
// included), never from a thread that draws.
class KeychainSecretStore : public core::SecretStore {
public:
    static constexpr const char* kServiceName = "brimvale";

protected:
    void writeEntry(const std::string& key, const std::string& value) override;
    std::optional<std::string> readEntry(const std::string& key) override;
    void removeEntry(const std::string& key) override;
};

} // namespace brimvale::host
