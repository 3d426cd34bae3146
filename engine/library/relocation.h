// SPDX-License-Identifier: MIT
#pragma once

#include "library/library_location.h"
#include "support/json_text.h"

#include <functional>
#include <string>

namespace brimvale {
class KvStore;
}
namespace brimvale::core {
class KeychainClient;
class SettingsStore;
} // namespace brimvale::core

namespace brimvale::library {

// Files copied so far and the number to copy.
using RelocationProgress = std::function<void(size_t done, size_t total)>;

struct RelocationRequest {
    std::string pickedParent; // a folder picked in the host's folder dialog
    std::string oldPath;      // the current library directory ("" when none)
};

// Moves the library into normalizeLibraryDir(pickedParent): write test,
// copy (top-level .json files, pages, trash, media, conflicts), verify,
// switch the custom library path, then remove what was copied from the old
// folder. The target must be absent or empty and outside the old library;
// a failure removes only what the copy made and leaves the old library as it
// was. Writes to the old library wait until the switch. Answers {fileCount,
// newPath}.
json::Json relocateLibrary(const RelocationRequest& request, LibraryLocation& location,
                           core::SettingsStore& settings, const PickedPaths& picked,
                           const RelocationProgress& progress = {});

// The library's own names in its folder (manifest, pages, trash, media,
// groups, tombstones, the sync files and conflicts): what a wipe may remove
// from a folder the user chose, which may hold other files of theirs.
void removeLibraryFiles(const std::string& libraryPath);

struct WipeTargets {
    std::string dataDir;
    std::string accountId;
};

// Removes this computer's copy of the account: the current library (only
// its own names at a custom location), the account folder under the data
// directory, the settings record and the cached library key. Never fails;
// each failure is logged.
void wipeLocalAccountData(const WipeTargets& targets, LibraryLocation& location, KvStore& kv,
                          core::KeychainClient& keychain);

} // namespace brimvale::library
