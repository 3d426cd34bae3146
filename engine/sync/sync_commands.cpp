// SPDX-License-Identifier: MIT
#include "sync/sync_commands.h"

#include "commands/command_table.h"
#include "commands/engine.h"
#include "library/library_commands.h"
#include "support/errors.h"
#include "support/secret_bytes.h"
#include "sync/library_scan.h"
#include "sync/recovery.h"
#include "sync/restore.h"
#include "sync/sync_api.h"
#include "sync/sync_service.h"

#include <memory>

namespace brimvale::commands {

using json::Json;

namespace {

// The sync service of one engine, with its event subscriptions; dropped
// with the command table, while the event bus still lives.
struct SyncHolder {
    // Connects the sync, backup and restore functions to named commands and ties the scheduler to
    // engine events. All commands share one service, owned by a SyncHolder that starts the
    // scheduler on "boot-ready" if background sync is configured and stops it on
    // "session-expired". Handlers read their JSON arguments, call the sync code and return its
    // answer, while progress travels separately as events carrying the call's id.
    explicit SyncHolder(Engine& engine) : service(engine), events(engine.events()) {
        if (engine.config().backgroundSync)
            onReady = events.subscribe("boot-ready",
                                       [this](const std::string&, const Json&) { service.startScheduler(); });
        onExpired = events.subscribe("session-expired",
                                     [this](const std::string&, const Json&) { service.stopScheduler(); });
    }
    // Unsubscribes before stopping, so a late "boot-ready" cannot start the scheduler again.
    // onReady is tested because calling an empty function would throw.
    ~SyncHolder() {
        if (onReady) onReady();
        onExpired();
        service.stopScheduler();
    }
    // Declared first and so destroyed last, after the unsubscribe functions.
    sync::SyncService service;
    EventBus& events;
    // Stays empty when background sync is off.
    EventBus::Unsubscribe onReady;
    EventBus::Unsubscribe onExpired;
};

// The call id is copied because the callback may outlive the call context. The engine is held by
// reference and the event name as a bare pointer, so both must outlive the callback; the callers
// here pass literals.
sync::Progress progressFor(Engine& engine, const char* event, const CallContext& call) {
    return [&engine, event, callId = call.callId](const std::string& stage) {
        engine.events().emit(event, Json{{"callId", callId}, {"stage", stage}});
    };
}

// A missing list, another type or a single non-text item throws. The order is kept, since the
// phrase depends on it.
std::vector<std::string> wordList(const Json& args) {
    const auto it = args.find("words");
    if (it == args.end() || !it->is_array()) throw InvalidArgument("words must be a list of 12 words");
    std::vector<std::string> words;
    for (const Json& word : *it) {
        if (!word.is_string()) throw InvalidArgument("words must be a list of 12 words");
        words.push_back(word.get<std::string>());
    }
    return words;
}

} // namespace

void registerSyncCommands(CommandTable& table, Engine& engine) {
    // The event handlers capture the holder's address, so it is created on the heap and never
    // moved.
    auto holder = std::make_shared<SyncHolder>(engine);
    sync::SyncService& service = holder->service;

    // This handler's copy of the shared pointer keeps the service alive; the other handlers hold
    // plain references and rely on it staying in the table.
    table.add("runSync", [&engine, &service, holder](const Json& args, const CallContext& call) -> Json {
        auto key = engine.keychain().loadWrappedKey();
        // The key is loaded anew for each run, so one removed by disableBackup is noticed. An
        // absent key or one that is not 32 bytes ends in "SyncSkipped" before the service is
        // called.
        if (!key || key->size() != 32) throw Error("SyncSkipped", "跳过：no-wrapped-key");
        return service
            .runSync(*key, optionalBool(args, "force", false), progressFor(engine, "sync-progress", call))
            .toJson();
    });
    table.add("syncNow", [&engine, &service](const Json&, const CallContext& call) -> Json {
        return service.syncNow(progressFor(engine, "sync-progress", call));
    });
    table.add("backupStatus", [&engine, &service](const Json&, const CallContext&) {
        return sync::backupStatus(engine, service);
    });
    table.add("disableBackup", [&engine, &service](const Json&, const CallContext&) {
        return sync::disableBackup(engine, service);
    });
    // A missing password is passed on as empty text, leaving its handling to the called function.
    table.add("enablePasswordRecovery", [&engine, &service](const Json& args, const CallContext&) {
        return sync::enablePasswordRecovery(engine, service, optionalString(args, "password").value_or(""));
    });
    table.add("setupRecoveryCredentials", [&engine, &service](const Json& args, const CallContext&) {
        return sync::setupRecoveryCredentials(engine, service, optionalString(args, "password").value_or(""),
                                              wordList(args));
    });
    table.add("restoreInfo",
              [&engine](const Json&, const CallContext&) { return sync::restoreInfo(engine); });
    // The arguments go through whole, because restoreFromCloud checks them itself. Its stages use
    // their own event name, apart from those of a sync.
    table.add("restoreFromCloud", [&engine, &service](const Json& args, const CallContext& call) {
        return sync::restoreFromCloud(engine, service, args, progressFor(engine, "restore-progress", call));
    });
    table.add("listCloudSnapshots", [&engine](const Json&, const CallContext&) {
        return sync::api::listCloudSnapshots(engine.api());
    });
    table.add("pendingRetryCount",
              [&service](const Json&, const CallContext&) -> Json { return service.pendingRetryCount(); });
    // The library is looked up on each call and not captured, so the count belongs to the one
    // current at that moment.
    table.add("conflictCopyCount", [&engine](const Json&, const CallContext&) -> Json {
        return sync::conflictCopyCount(currentLibrary(engine).path);
    });
    // Starts the scheduler whatever the backgroundSync setting says; that setting governs only the
    // automatic starts.
    table.add("startSyncScheduler", [&service](const Json&, const CallContext&) -> Json {
        service.startScheduler();
        return nullptr;
    });
    table.add("stopSyncScheduler", [&service](const Json&, const CallContext&) -> Json {
        service.stopScheduler();
        return nullptr;
    });
}

} // namespace brimvale::commands
