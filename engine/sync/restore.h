// SPDX-License-Identifier: MIT
#pragma once

#include "library/library_context.h"
#include "support/json_text.h"
#include "support/secret_bytes.h"

#include <exception>
#include <functional>
#include <string>

namespace brimvale {
class Engine;
}

namespace brimvale::sync {

class SyncService;

// The restore view's opening steps: the account's salt (kept in the
// settings), the user id, the service's sync base or else its snapshots,
// and the local entry count. Failures carry the message to show.
json::Json restoreInfo(Engine& engine);

// Unlocks the service's copy with the password or the phrase (the account's
// salt from the service), caches the master key, adopts the library id and
// syncs; from a snapshot its entries are merged in first. Wrong credentials
// fail with name "CredentialError", everything else with "RestoreError" and
// a message for the user.
json::Json restoreFromCloud(Engine& engine, SyncService& sync, const json::Json& args,
                            const std::function<void(const std::string&)>& progress);

// Merges a snapshot archive into the library like a sync: each entry by id,
// beaten local versions kept in conflicts/; only entries, the recycle bin,
// images, groups and deletion records are taken. Returns the conflict copies.
int restoreSnapshotFiles(const library::LibraryContext& library, const SecretBytes& masterKey,
                         const json::Json& detail, const std::string& userId);

// The message a failed restore shows.
std::string friendlyRestoreError(std::exception_ptr error);

} // namespace brimvale::sync
