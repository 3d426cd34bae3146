// SPDX-License-Identifier: MIT
#pragma once

#include <cstdint>
#include <functional>
#include <string>

namespace brimvale::library {

class LibraryLocation;

// What the claim at sign-in did with the libraries on disk.
enum class ClaimOutcome { Existing, CorruptQuarantined, ClaimedMatched, ClaimedOwnerless, CreatedFresh };
const char* claimOutcomeText(ClaimOutcome outcome); // "existing", "corrupt-quarantined", …

struct ClaimInputs {
    std::string accountId;
    std::string accountLibraryPath;
    std::string legacyLibraryPath;
    std::function<void()> migrateSettings; // the account-less settings become this account's
    std::function<void()> migrateKeychain; // migrateLegacyKeychainToCurrentAccount
    std::function<std::int64_t()> nowMs;   // for the quarantine name
};

// Claims the account's library: keeps its own, moves a foreign one aside as
// "<path>.corrupt-<ms>", adopts the pre-account library unless it belongs to
// someone else. Never creates the library itself.
ClaimOutcome claimAccountLibrary(const ClaimInputs& inputs);

// The claim with the real paths and hooks, logged as
// "[account] library init: <outcome> …" with the first 8 characters of the id.
ClaimOutcome initAccountLibrary(const std::string& accountId, LibraryLocation& location,
                                std::function<void()> migrateSettings, std::function<void()> migrateKeychain);

} // namespace brimvale::library
