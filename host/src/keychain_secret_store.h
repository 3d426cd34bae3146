// SPDX-License-Identifier: MIT
#pragma once

#include "core/secret_store.h"

namespace brimvale::host {

// The operating system's credential store through QtKeychain (Credential
// Manager, Keychain, Secret Service), service name "brimvale", account = key.
// Jobs run on the main thread: a call from a worker waits while the main
// thread's event loop (the desktop program's) runs the job; a call on the
// main thread (brimvale-cli) runs a local event loop until it is done.
class KeychainSecretStore : public core::SecretStore {
public:
    static constexpr const char* kServiceName = "brimvale";

protected:
    void writeEntry(const std::string& key, const std::string& value) override;
    std::optional<std::string> readEntry(const std::string& key) override;
    void removeEntry(const std::string& key) override;
};

} // namespace brimvale::host
