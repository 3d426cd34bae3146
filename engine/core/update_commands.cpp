// SPDX-License-Identifier: MIT
#include "core/update_commands.h"

#include "commands/command_table.h"
#include "commands/engine.h"
#include "core/update_state.h"

#include <memory>

namespace brimvale::commands {

using json::Json;

// Adds the update checker's commands to the table: one asks the service and passes on a single
// field, the others work on a state file in the data directory. Those others share one state
// object, so one mutex covers both and it lives as long as either handler. The engine is captured
// by reference and must outlive the handlers.
void registerUpdateCommands(CommandTable& table, Engine& engine) {
    // The service's client configuration; only the minimum version crosses.
    table.add("clientConfig", [&engine](const Json&, const CallContext&) {
        const auto answer = engine.api().apiRequest("/api/config");
        Json config = Json::object();
        if (answer && answer->is_object()) {
            const auto it = answer->find("min_supported_version");
            // A missing or non-string value is left out, so the caller sees an empty object and
            // never a wrong type.
            if (it != answer->end() && it->is_string()) config["min_supported_version"] = *it;
        }
        return config;
    });

    auto state = std::make_shared<core::UpdateStateFile>(engine.config().dataDir);
    table.add("updateInstallId",
              [state](const Json&, const CallContext&) { return Json(state->installId()); });
    table.add("recordUpdateOffer", [state](const Json& args, const CallContext&) {
        // The argument is checked before recordOffer is entered, so a call without a version
        // leaves the file untouched.
        state->recordOffer(requireString(args, "version"));
        return Json();
    });
}

} // namespace brimvale::commands
