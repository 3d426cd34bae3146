// SPDX-License-Identifier: MIT
#include "commands/engine.h"

#include "ai/ai_commands.h"
#include "backup/backup_commands.h"
#include "backup/sign_out_commands.h"
#include "commands/auth_commands.h"
#include "commands/secret_commands.h"
#include "commands/settings_commands.h"
#include "core/boot_commands.h"
#include "core/update_commands.h"
#include "library/group_commands.h"
#include "library/library_commands.h"
#include "library/relocation_commands.h"
#include "library/relation_commands.h"
#include "support/errors.h"
#include "support/log.h"
#include "support/sodium_init.h"
#include "sync/sync_commands.h"
#include "vault/vault_commands.h"

#include <filesystem>

namespace brimvale {
namespace {

// Puts a running engine together: opens the key-value store, wires the session objects to each
// other and fills the command table. Crypto and the data directory are ready before the token,
// API, keychain and settings objects are built on top of them. Each registrar receives the engine
// itself, so its handlers can reach those objects when a command runs. When a session-expired
// event arrives, the account is cleared and the settings session is reset.
std::unique_ptr<KvStore> openKvStore(const std::string& dataDir) {
    std::error_code ec;
    std::filesystem::create_directories(dataDir, ec);
    // A directory that already exists is no error for create_directories, so later starts pass
    // here too.
    if (ec) throw IoError("cannot create data directory " + dataDir + ": " + ec.message());
    // Tokens live here: keep the folder private to the user.
    std::filesystem::permissions(dataDir, std::filesystem::perms::owner_all,
                                 std::filesystem::perm_options::replace, ec);
    return std::make_unique<SqliteKvStore>(dataDir + "/kv.sqlite3");
}

} // namespace

// Members are initialised in the order engine.h declares them, whatever the order written here.
// m_config must stay first, because the comma expression runs initCrypto and m_kv then reads
// m_config.dataDir.
Engine::Engine(EngineConfig config, core::SecretStore& secrets)
    // Crypto starts first: a machine that cannot run it fails the start-up.
    : m_config((initCrypto(), std::move(config))), m_kv(openKvStore(m_config.dataDir)), m_secrets(secrets),
      m_tokens(*m_kv, m_secrets, m_config.dataDir), m_api(m_config.serviceUrl, m_tokens, m_events),
      m_keychain(*m_kv, m_secrets, m_account), m_settings(*m_kv, m_account, m_keychain) {
    m_onSessionExpired = m_events.subscribe("session-expired", [this](const std::string&, const json::Json& detail) {
        log::line("[auth]", "session expired, reason = " + detail.value("reason", std::string()));
        m_account.clear();
        m_settings.resetSession();
    });
    // Registrars share one table and add throws on a name already taken, so two modules claiming
    // the same command name stop construction.
    commands::registerAuthCommands(m_commands, *this);
    commands::registerSettingsCommands(m_commands, *this);
    commands::registerSecretCommands(m_commands, *this);
    commands::registerVaultCommands(m_commands, *this);
    commands::registerLibraryCommands(m_commands, *this);
    commands::registerGroupCommands(m_commands, *this);
    commands::registerRelationCommands(m_commands, *this);
    commands::registerBootCommands(m_commands, *this);
    commands::registerSyncCommands(m_commands, *this);
    commands::registerAiCommands(m_commands, *this);
    commands::registerRelocationCommands(m_commands, *this);
    commands::registerBackupCommands(m_commands, *this);
    commands::registerSignOutCommands(m_commands, *this);
    commands::registerUpdateCommands(m_commands, *this);
}

Engine::~Engine() {
    // The handler captures this. The destructor body runs before members are destroyed, so it is
    // detached while m_account and m_settings still exist.
    if (m_onSessionExpired) m_onSessionExpired();
}

} // namespace brimvale
