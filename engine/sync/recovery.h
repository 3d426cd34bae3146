// SPDX-License-Identifier: MIT
#pragma once

#include "support/json_text.h"

#include <chrono>
#include <optional>
#include <string>
#include <vector>

namespace brimvale {
class Engine;
}

namespace brimvale::sync {

class SyncService;

// Set-up of the recovery credentials: reuses the account's salt when the
// service holds one (registering a new one first otherwise), derives both
// keys, makes and self-checks both wraps, caches the master key, stores the
// wraps, adopts the newest cloud library id and runs a first sync with the
// push forced. Nothing is stored unless the self-checks passed and the salt
// is the account's. The answer holds no secret.
json::Json setupRecoveryCredentials(Engine& engine, SyncService& sync, std::string password,
                                    std::vector<std::string> words);

// Adds a password wrap made with the cached master key and the stored salt.
json::Json enablePasswordRecovery(Engine& engine, SyncService& sync, std::string password);

// Removes the cached master key and switches backup off; the service's data
// stays.
json::Json disableBackup(Engine& engine, SyncService& sync);

// What the backup section's tiles show.
json::Json backupStatus(Engine& engine, SyncService& sync);

// "刚刚", "<n> 分钟前", "<n> 小时前", "<n> 天前"; nothing without a time.
std::optional<std::string> lastSyncLabel(const std::optional<std::string>& lastBackupAt,
                                         std::chrono::system_clock::time_point now);

} // namespace brimvale::sync
