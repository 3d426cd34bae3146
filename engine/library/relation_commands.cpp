// SPDX-License-Identifier: MIT
//
// Relation and merge commands over the current library. Arguments are
// objects; records are the library's own (optional fields left out).
//
//   persistRelations          {sourceId, sourceTitle, sourceSlug,
//                              relations: [{slug, relationType, confidence, reason?}],
//                              relationsSource?}   -> {affectedIds, unresolved: UnresolvedRelation[]}
//   getRelatedForPage         {slug}  -> {outgoing, incoming, mergedFrom, mergedInto, unresolved}
//       outgoing[i] = {relationId, targetId, targetSlug, targetTitle, relationType, confidence, reason?,
//       status} incoming[i] = {relationId, sourceId, sourceSlug, sourceTitle, relationType, confidence,
//       reason?, status} mergedFrom, mergedInto = MergeLink[]; unresolved = UnresolvedRelation[]
//   resolveUnresolvedRelation {sourceId, unresolvedRelationId, targetId} -> {affectedIds}
//   discardUnresolvedRelation {sourceId, unresolvedRelationId}           -> {affectedIds}
//   confirmRelation           {relationId} -> null
//   rejectRelation            {relationId} -> null
//   mergePageInto             {sourcePageId, targetPageId, reason?} -> {source, target, relationId}
//       while it runs: event "progress" {callId, operation: "mergePageInto", stage}
//       with stage "preparing", "merging", "archiving"
//   splitPageFromMerge        {relationId} -> {source, main}
//
// The relation commands raise no "pages-changed"; merge raises "merged" and
// split "updated", each with the source's id.
#include "library/relation_commands.h"

#include "commands/command_table.h"
#include "commands/engine.h"
#include "library/library_commands.h"
#include "library/merge_operations.h"
#include "library/relation_store.h"
#include "support/errors.h"

namespace brimvale::commands {

using json::Json;

void registerRelationCommands(CommandTable& table, Engine& engine) {
    table.add("persistRelations", [&engine](const Json& args, const CallContext&) -> Json {
        library::PersistRelationsInput input;
        input.sourceId = requireString(args, "sourceId");
        input.sourceTitle = optionalString(args, "sourceTitle").value_or("");
        input.sourceSlug = optionalString(args, "sourceSlug").value_or("");
        const auto relations = args.find("relations");
        if (relations == args.end() || !relations->is_array())
            throw InvalidArgument("missing or invalid argument: relations (array)");
        input.relations = library::proposedRelationsFromJson(*relations);
        input.relationsSource = optionalString(args, "relationsSource").value_or("llm");
        if (input.relationsSource != "llm" && input.relationsSource != "wikilink" &&
            input.relationsSource != "merge")
            throw InvalidArgument("invalid argument: relationsSource (llm, wikilink or merge)");
        return library::persistRelations(currentLibrary(engine), input).toJson();
    });
    table.add("getRelatedForPage", [&engine](const Json& args, const CallContext&) -> Json {
        return library::getRelatedForPage(currentLibrary(engine), requireString(args, "slug"));
    });
    table.add("resolveUnresolvedRelation", [&engine](const Json& args, const CallContext&) -> Json {
        return library::resolveUnresolvedRelation(currentLibrary(engine), requireString(args, "sourceId"),
                                                  requireString(args, "unresolvedRelationId"),
                                                  requireString(args, "targetId"));
    });
    table.add("discardUnresolvedRelation", [&engine](const Json& args, const CallContext&) -> Json {
        return library::discardUnresolvedRelation(currentLibrary(engine), requireString(args, "sourceId"),
                                                  requireString(args, "unresolvedRelationId"));
    });
    table.add("confirmRelation", [&engine](const Json& args, const CallContext&) -> Json {
        library::confirmRelation(currentLibrary(engine), requireString(args, "relationId"));
        return nullptr;
    });
    table.add("rejectRelation", [&engine](const Json& args, const CallContext&) -> Json {
        library::rejectRelation(currentLibrary(engine), requireString(args, "relationId"));
        return nullptr;
    });
    table.add("mergePageInto", [&engine](const Json& args, const CallContext& call) -> Json {
        const auto onStage = [&engine, callId = call.callId](const std::string& stage) {
            engine.events().emit("progress",
                                 Json{{"callId", callId}, {"operation", "mergePageInto"}, {"stage", stage}});
        };
        auto result = library::mergePageInto(currentLibrary(engine), requireString(args, "sourcePageId"),
                                             requireString(args, "targetPageId"),
                                             optionalString(args, "reason"), onStage);
        return Json{{"source", std::move(result.source)},
                    {"target", std::move(result.target)},
                    {"relationId", result.relationId}};
    });
    table.add("splitPageFromMerge", [&engine](const Json& args, const CallContext&) -> Json {
        auto result = library::splitPageFromMerge(currentLibrary(engine), requireString(args, "relationId"));
        return Json{{"source", std::move(result.source)}, {"main", std::move(result.main)}};
    });
}

} // namespace brimvale::commands
