// SPDX-License-Identifier: MIT
#pragma once

#include "support/json_text.h"
#include "support/secret_bytes.h"

#include <condition_variable>
#include <functional>
#include <future>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

namespace brimvale {
class Engine;
}

namespace brimvale::sync {

// The result of one run.
struct SyncReport {
    bool pulledBase = false;
    int pulledChangesets = 0;
    bool merged = false;
    int conflictCopies = 0;
    int mediaPending = 0;
    std::string pushed = "none"; // "none", "base" or "changeset"
    bool pushThrottled = false;
    std::string finishedAt;
    int pushedEntries = 0;
    int mediaUploaded = 0;
    int mediaDownloaded = 0;
    json::Json toJson() const;
};

// Stage names of a run ("pull", "merge", "media", "push", "done").
using Progress = std::function<void(const std::string& stage)>;

struct Attempt {
    std::string outcome; // "success", "failure" or "skipped"
    std::string reason;  // skipped: "backup-disabled", "no-salt", "no-wrapped-key"
    std::string message; // failure: the error's message
};

// Encrypted sync of the current account's library: one run at a time, the
// retry log, salt registration and the 15-minute scheduler.
class SyncService {
  public:
    explicit SyncService(Engine& engine);
    ~SyncService();
    SyncService(const SyncService&) = delete;
    SyncService& operator=(const SyncService&) = delete;

    // While a run is in progress a further call waits for it and gets its
    // outcome (its own push option is not applied).
    SyncReport runSync(const SecretBytes& masterKey, bool force, const Progress& progress = {});

    // trigger: "startup", "interval" or "manual" (forces the push).
    Attempt attemptSync(const std::string& trigger, const Progress& progress = {});
    // {success, message}
    json::Json syncNow(const Progress& progress = {});

    // Registers the settings' salt unless the service holds one already.
    void registerBackupSalt();

    int pendingRetryCount();
    void appendRetry(const std::string& reason);

    void startScheduler();
    void stopScheduler();

  private:
    SyncReport runWithRetries(const SecretBytes& masterKey, bool force, const Progress& progress);
    SyncReport runOnce(const SecretBytes& masterKey, bool force, const Progress& progress);
    void schedulerLoop();

    Engine& m_engine;
    std::mutex m_runMutex;
    std::optional<std::shared_future<SyncReport>> m_running;

    std::mutex m_schedulerMutex;
    std::condition_variable m_schedulerWake;
    bool m_schedulerStop = false;
    std::thread m_scheduler;
};

// Downloads media objects one after another; a failing one is logged and
// stays missing. Returns the hashes written.
std::vector<std::string> downloadMedia(Engine& engine, const std::string& libraryPath,
                                       const std::string& libraryId, const std::string& userId,
                                       const SecretBytes& masterKey, const std::vector<std::string>& hashes);

} // namespace brimvale::sync
