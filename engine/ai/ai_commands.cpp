// SPDX-License-Identifier: MIT
#include "ai/ai_commands.h"

#include "ai/ingest.h"
#include "ai/lint.h"
#include "ai/llm_catalog.h"
#include "ai/llm_gateway.h"
#include "commands/command_table.h"
#include "commands/engine.h"
#include "library/library_commands.h"
#include "support/errors.h"

#include <memory>

namespace brimvale::commands {

using json::Json;

namespace {

// Binds the AI operations to command names, turning JSON arguments into calls on the ingest, lint,
// catalog and gateway code. Registration builds one gateway and one catalog, and the handlers that
// need them share ownership of the pair. The engine is captured by reference, so it must outlive
// the handlers held by the table. Handlers that work on a library look it up at call time, not at
// registration.
struct AiServices {
    explicit AiServices(Engine& engine) : gateway(engine.api(), engine.settings()) {}
    ai::LlmGateway gateway;
    ai::LlmCatalog catalog;
};

} // namespace

void registerAiCommands(CommandTable& table, Engine& engine) {
    auto services = std::make_shared<AiServices>(engine);

    table.add("ingestNewEntry", [&engine, services](const Json& args, const CallContext& call) -> Json {
        const std::string title = requireString(args, "title");
        const auto body = args.find("body");
        const std::string callId = call.callId;
        ai::IngestProgress progress;
        // Holds its own copy of the call id. Ingest passes its stage reports to two parallel model
        // calls, so this may run on the decision thread as well as on the calling one.
        progress.stage = [&engine, callId](const std::string& stage) {
            engine.events().emit("progress",
                                 Json{{"callId", callId}, {"operation", "ingestNewEntry"}, {"stage", stage}});
        };
        progress.steps = [&engine, callId](const std::vector<std::string>& steps) {
            engine.events().emit("progress",
                                 Json{{"callId", callId}, {"operation", "ingestNewEntry"}, {"steps", steps}});
        };
        // Looked up once, so the entry writes and the relation store of one ingest refer to the
        // same library.
        const auto library = currentLibrary(engine);
        // A missing body goes on as JSON null instead of failing the call.
        return ai::ingestNewEntry(library, services->gateway, ai::libraryRelationStore(library), title,
                                  body != args.end() ? *body : Json(), progress);
    });

    table.add("ingestUrl", [&engine](const Json& args, const CallContext&) -> Json {
        return ai::ingestUrl(currentLibrary(engine), engine.api(), requireString(args, "url"));
    });

    table.add("refreshEntryMetadata", [&engine, services](const Json& args, const CallContext&) -> Json {
        const std::string id = requireString(args, "id");
        const std::string label = optionalString(args, "label").value_or("wiki_edit");
        // refreshEntryMetadata treats whatever is not wiki_edit as a restore, so other labels are
        // stopped here.
        if (label != "wiki_edit" && label != "wiki_restore")
            throw InvalidArgument("label must be wiki_edit or wiki_restore");
        std::optional<ai::RefreshContext> context;
        // One of the three fields is enough to build a context, and the absent ones then count as
        // empty. With prevTags alone the slug is "" and the page types are an empty list. With
        // none of them the refresh takes the stored entry's values.
        if (args.contains("prevSlug") || args.contains("prevPageTypes") || args.contains("prevTags"))
            context = ai::RefreshContext{optionalString(args, "prevSlug").value_or(""),
                                         stringList(args, "prevPageTypes"), stringList(args, "prevTags")};
        return ai::refreshEntryMetadata(currentLibrary(engine), services->gateway, id, label, context);
    });

    table.add("notifyEntryDeleted", [&engine, services](const Json& args, const CallContext&) -> Json {
        ai::notifyEntryDeleted(currentLibrary(engine), services->gateway, requireString(args, "id"));
        // Null also when the model call failed, as that failure is logged and not passed on.
        return nullptr;
    });

    // The entry view asks for relations of an entry that has none; the
    // library runs the recall, the model step is ours.
    table.add("ensureRelationsForOrphan", [&engine, services](const Json& args, const CallContext&) -> Json {
        const auto outcome = library::ensureRelationsForOrphan(
            currentLibrary(engine), requireString(args, "id"), ai::relationAnalyzer(services->gateway));
        return Json{{"ran", outcome.ran}, {"added", outcome.added}};
    });

    table.add("runLint", [&engine](const Json&, const CallContext&) -> Json {
        return ai::runLint(currentLibrary(engine));
    });

    table.add("llmCatalog", [&engine, services](const Json&, const CallContext&) -> Json {
        return services->catalog.get(engine.api());
    });

    table.add("llmUsage",
              [&engine](const Json&, const CallContext&) -> Json { return ai::fetchLlmUsage(engine.api()); });

    table.add("testLlmConnection", [services](const Json& args, const CallContext&) -> Json {
        const auto result = services->gateway.testLlmConnection(optionalString(args, "apiKey"),
                                                                optionalString(args, "provider"));
        return Json{{"ok", result.ok}, {"message", result.message}};
    });
}

} // namespace brimvale::commands
