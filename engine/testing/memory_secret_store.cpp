// SPDX-License-Identifier: MIT
#include "testing/memory_secret_store.h"

namespace brimvale::testing {

using Stage = core::SecretBackendFailure::Stage;

// Keeps secrets in a map under one mutex and lets a test force failures. Each operation checks
// failInit first and throws with stage EntryInit, then its own switch with stage Operation, and
// touches the map last, so a forced failure leaves the entries unchanged.
void MemorySecretStore::writeEntry(const std::string& key, const std::string& value) {
    std::lock_guard lock(m_mutex);
    if (failInit) throw core::SecretBackendFailure{Stage::EntryInit, *failInit};
    if (failWrite) throw core::SecretBackendFailure{Stage::Operation, *failWrite};
    entries[key] = value;
}

std::optional<std::string> MemorySecretStore::readEntry(const std::string& key) {
    std::lock_guard lock(m_mutex);
    if (failInit) throw core::SecretBackendFailure{Stage::EntryInit, *failInit};
    if (failRead) throw core::SecretBackendFailure{Stage::Operation, *failRead};
    const auto it = entries.find(key);
    if (it == entries.end()) return std::nullopt;
    return it->second;
}

void MemorySecretStore::removeEntry(const std::string& key) {
    std::lock_guard lock(m_mutex);
    if (failInit) throw core::SecretBackendFailure{Stage::EntryInit, *failInit};
    if (failRemove) throw core::SecretBackendFailure{Stage::Operation, *failRemove};
    // Erasing a key that is absent does nothing, so a repeated removal succeeds.
    entries.erase(key);
}

} // namespace brimvale::testing
