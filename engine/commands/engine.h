// SPDX-License-Identifier: MIT
#pragma once

#include "commands/command_table.h"
#include "core/account_context.h"
#include "core/api_client.h"
#include "core/keychain_client.h"
#include "core/settings_store.h"
#include "core/token_store.h"
#include "library/library_location.h"
#include "support/event_bus.h"
#include "support/kv_store.h"

#include <memory>
#include <optional>
#include <string>

namespace brimvale::core {
class SecretStore;
}

namespace brimvale {

struct EngineConfig {
    std::string dataDir;    // application-data directory (created when missing)
    std::string serviceUrl; // service base URL; http only for loopback
    // The 15-minute sync scheduler. A one-shot command runner turns it off:
    // its startup run would hold the process open, waiting on a credential
    // store that answers only on the main thread.
    bool backgroundSync = true;
};

// One running client: the stores, the service client, the session state and
// the command table, wired together. The host (or brimvale-cli) builds one
// with its platform secret store and forwards the event bus to the page.
class Engine {
  public:
    Engine(EngineConfig config, core::SecretStore& secrets);
    ~Engine();
    Engine(const Engine&) = delete;
    Engine& operator=(const Engine&) = delete;

    const EngineConfig& config() const { return m_config; }
    KvStore& kv() { return *m_kv; }
    EventBus& events() { return m_events; }
    core::SecretStore& secrets() { return m_secrets; }
    core::AccountContext& account() { return m_account; }
    core::TokenStore& tokens() { return m_tokens; }
    core::ApiClient& api() { return m_api; }
    core::KeychainClient& keychain() { return m_keychain; }
    core::SettingsStore& settings() { return m_settings; }
    commands::CommandTable& commands() { return m_commands; }

    // The door for a custom library location (see library::acceptLibraryPath):
    // the host calls this after the user picked a folder in its folder dialog.
    void allowPickedFolder(const std::string& folder) { m_pickedFolders.allow(folder); }
    const library::PickedPaths& pickedFolders() const { return m_pickedFolders; }
    // The door for backup files: the host calls this after the user picked a
    // file in its open or save dialog; the backup commands accept no other.
    void allowPickedFile(const std::string& file) { m_pickedFiles.allow(file); }
    const library::PickedPaths& pickedFiles() const { return m_pickedFiles; }

  private:
    EngineConfig m_config;
    std::unique_ptr<KvStore> m_kv;
    EventBus m_events;
    core::SecretStore& m_secrets;
    core::AccountContext m_account;
    core::TokenStore m_tokens;
    core::ApiClient m_api;
    core::KeychainClient m_keychain;
    core::SettingsStore m_settings;
    library::PickedPaths m_pickedFolders;
    library::PickedPaths m_pickedFiles;
    commands::CommandTable m_commands;
    EventBus::Unsubscribe m_onSessionExpired;
};

} // namespace brimvale
