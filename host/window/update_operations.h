// SPDX-License-Identifier: MIT
#pragma once

#include "support/event_bus.h"
#include "support/json_text.h"
#include "update/updater.h"

#include <QThreadPool>

#include <atomic>
#include <functional>
#include <mutex>
#include <optional>
#include <string>

namespace brimvale::host {

// checkUpdate, downloadAndInstallUpdate and restartApp for the page. Network
// and disk work runs on its own worker; answers come back on the UI thread.
// Progress goes out as "update-progress" events on the engine's bus.
class UpdateOperations {
  public:
    using Done = std::function<void(bool ok, const json::Json& result)>;

    UpdateOperations(update::UpdateSettings settings, EventBus& events);
    ~UpdateOperations();
    UpdateOperations(const UpdateOperations&) = delete;
    UpdateOperations& operator=(const UpdateOperations&) = delete;

    // Where a check that asks for it ("withAuth") takes the access token.
    void setAccessToken(std::function<std::optional<std::string>()> accessToken) {
        m_accessToken = std::move(accessToken);
    }

    static bool handles(const std::string& name);
    void run(const std::string& name, const json::Json& args, const std::string& callId, Done done);

    // The page has loaded: this version started properly.
    void confirmStarted();
    // The program is ending: a version downloaded for "quit" becomes current,
    // and a requested restart starts the installed program.
    void onQuit();

  private:
    void check(const json::Json& args, Done done);
    void install(const json::Json& args, const std::string& callId, Done done);
    void restart(Done done);
    void answerLater(Done done, bool ok, json::Json result);

    update::UpdateSettings m_settings;
    EventBus& m_events;
    std::function<std::optional<std::string>()> m_accessToken;
    QThreadPool m_pool;
    std::mutex m_mutex;
    std::optional<update::Offer> m_offer;
    std::optional<std::string> m_placedForQuit; // guarded by m_mutex
    bool m_restartRequested = false;            // UI thread only
    std::atomic<bool> m_quitting{false};
};

} // namespace brimvale::host
