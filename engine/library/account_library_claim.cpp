// SPDX-License-Identifier: MIT
#include "library/account_library_claim.h"

#include "library/file_layer.h"
#include "library/library_location.h"
#include "library/library_lock.h"
#include "library/storage_paths.h"
#include "support/json_text.h"
#include "support/log.h"

#include <chrono>
#include <optional>

namespace brimvale::library {

using json::Json;

namespace {

// Decides at sign-in which library folder an account gets, by comparing the account id with the
// userId in each manifest. The account's own folder is settled first, and the legacy one is looked
// at only when the first does not exist. The parsed manifest travels with its owner, so that an
// adopted library can be given its new owner without a second read. The migration hooks run only
// on adoption, once the folder has moved.
struct ManifestOwner {
    std::optional<std::string> owner;
    std::optional<Json> record;
};

// Leaves both fields empty when the manifest is missing, unreadable or not JSON. A userId that is
// absent, empty or not a string gives a record without an owner, and so does JSON that is no
// object, such as [].
ManifestOwner readManifestOwner(const std::string& directory) {
    ManifestOwner out;
    std::optional<std::string> text;
    try {
        text = fsReadText(directory + "/" + StoragePaths::manifest);
    } catch (const std::exception&) {
        return out; // an unreadable manifest counts as no owner
    }
    if (!text) return out;
    auto record = json::parse(*text);
    if (!record) return out;
    if (record->is_object()) {
        const auto userId = record->find("userId");
        if (userId != record->end() && userId->is_string() && !userId->get_ref<const std::string&>().empty())
            out.owner = userId->get<std::string>();
    }
    out.record = std::move(record);
    return out;
}

} // namespace

const char* claimOutcomeText(ClaimOutcome outcome) {
    switch (outcome) {
    case ClaimOutcome::Existing:
        return "existing";
    case ClaimOutcome::CorruptQuarantined:
        return "corrupt-quarantined";
    case ClaimOutcome::ClaimedMatched:
        return "claimed-matched";
    case ClaimOutcome::ClaimedOwnerless:
        return "claimed-ownerless";
    case ClaimOutcome::CreatedFresh:
        return "created-fresh";
    }
    return "unknown";
}

ClaimOutcome claimAccountLibrary(const ClaimInputs& in) {
    // Taken before the existence test, so that the look and the move form one step for whoever
    // else takes this lock.
    auto lock = lockLibrary(in.accountLibraryPath);
    if (fsExists(in.accountLibraryPath)) {
        const auto owner = readManifestOwner(in.accountLibraryPath);
        // Only a different, non-empty userId counts as foreign. A damaged or ownerless manifest
        // leaves the library where it is.
        if (owner.owner && *owner.owner != in.accountId) {
            // The legacy library is not considered in this call. A later call finds the path free
            // and may adopt it then.
            fsMove(in.accountLibraryPath, in.accountLibraryPath + ".corrupt-" + std::to_string(in.nowMs()));
            return ClaimOutcome::CorruptQuarantined;
        }
        return ClaimOutcome::Existing;
    }
    if (!fsExists(in.legacyLibraryPath)) return ClaimOutcome::CreatedFresh;

    auto legacyLock = lockLibrary(in.legacyLibraryPath);
    const auto legacy = readManifestOwner(in.legacyLibraryPath);
    // The result tells the caller that the account has no library yet; nothing has been created
    // here.
    if (legacy.owner && *legacy.owner != in.accountId) return ClaimOutcome::CreatedFresh;
    fsMove(in.legacyLibraryPath, in.accountLibraryPath);
    // Without a manifest object the folder is still adopted, but no manifest is written. Otherwise
    // the copy keeps the other fields and only userId changes.
    if (!legacy.owner && legacy.record && legacy.record->is_object()) {
        Json manifest = *legacy.record;
        manifest["userId"] = in.accountId;
        fsWriteText(in.accountLibraryPath + "/" + StoragePaths::manifest, json::toText(manifest));
    }
    if (in.migrateSettings) in.migrateSettings();
    if (in.migrateKeychain) in.migrateKeychain();
    // Uses the owner read before the move, so a library that has just been given its userId still
    // reports as ownerless.
    return legacy.owner ? ClaimOutcome::ClaimedMatched : ClaimOutcome::ClaimedOwnerless;
}

ClaimOutcome initAccountLibrary(const std::string& accountId, LibraryLocation& location,
                                std::function<void()> migrateSettings,
                                std::function<void()> migrateKeychain) {
    ClaimInputs inputs;
    inputs.accountId = accountId;
    inputs.accountLibraryPath = location.accountLibraryPath(accountId);
    inputs.legacyLibraryPath = location.legacyLibraryPath();
    inputs.migrateSettings = std::move(migrateSettings);
    inputs.migrateKeychain = std::move(migrateKeychain);
    inputs.nowMs = [] {
        return std::chrono::duration_cast<std::chrono::milliseconds>(
                   std::chrono::system_clock::now().time_since_epoch())
            .count();
    };
    const ClaimOutcome outcome = claimAccountLibrary(inputs);
    // An id shorter than eight characters is logged whole, since substr stops at the end.
    log::line("[account]", std::string("library init: ") + claimOutcomeText(outcome) + " (account " +
                               accountId.substr(0, 8) + ")");
    return outcome;
}

} // namespace brimvale::library
