// SPDX-License-Identifier: MIT
#pragma once

#include <mutex>
#include <string>

namespace brimvale::core {

// "update-state.json" in the application-data directory: the id this
// installation sends with update checks, and the last offer seen. Checks may
// run side by side, so every read-modify-write holds one lock; every write
// replaces the whole file.
class UpdateStateFile {
  public:
    explicit UpdateStateFile(std::string dataDir);

    // The stored installId; a missing, unreadable or id-less file is replaced
    // by a new state with a fresh id and firstSeenAt = now.
    std::string installId();

    // Records the version of an offer with the time, keeping the other keys;
    // does nothing when there is no readable state file yet.
    void recordOffer(const std::string& version);

    const std::string& path() const { return m_path; }

  private:
    std::string m_dataDir;
    std::string m_path;
    std::mutex m_mutex;
};

} // namespace brimvale::core
