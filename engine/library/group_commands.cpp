// SPDX-License-Identifier: MIT
//
// Group commands over the current library. Arguments are objects; records are
// the library's own (optional fields left out, parentId/groupId null when none).
//
//   listGroups   {}                                  -> Group[] in file order
//   createGroup  {name, parentId?}                   -> Group
//   renameGroup  {id, name}                          -> Group
//   moveGroup    {id, parentId?, order?}             -> Group
//                (parentId absent keeps it, null makes a root; order defaults to 0)
//   deleteGroup  {id, deletePages?}                  -> null
//   setPageGroup {pageId, groupId}                   -> null
//   groupTree    {firstScreen?}                      -> {forest, ungrouped, ungroupedCount,
//                                                        partial, recent}
//                (firstScreen n: only the n newest entries without a group
//                and of each root group, none of deeper groups; counts whole)
//
//   Group     = {id, name, parentId: string|null, order, createdAt, updatedAt}
//   forest    = GroupNode[]; GroupNode = {group: Group, depth (0 at roots),
//               children: GroupNode[], pages: TreeEntry[] (newest updatedAt
//               first), directCount, totalCount}
//   ungrouped = TreeEntry[] of the live entries without a group or whose
//               group no longer exists, newest updatedAt first.
//   TreeEntry = a PageSummary's id, slug, title, pageTypes, tags, groupId and
//               updatedAt: what the tree and the home view's cards draw but
//               the preview, which pageSummaries gives for the cards shown.
//   ungroupedCount = how many entries `ungrouped` holds without firstScreen.
//   partial   = whether firstScreen left any entry out.
//   recent    = PageSummary[] of the 12 newest live entries, as listPages
//               begins: the home view's first cards.
#include "library/group_commands.h"

#include "commands/command_table.h"
#include "commands/engine.h"
#include "library/entry_store.h"
#include "library/group_forest.h"
#include "library/group_store.h"
#include "library/library_commands.h"
#include "library/page_files.h"
#include "support/errors.h"

namespace brimvale::commands {

using json::Json;

namespace {

// Absent: nothing; null: a present "none"; a string: that value.
std::optional<std::optional<std::string>> nullableString(const Json& args, const char* field) {
    const auto it = args.find(field);
    if (it == args.end()) return std::nullopt;
    if (it->is_null()) return std::optional<std::string>();
    if (!it->is_string())
        throw InvalidArgument(std::string("invalid argument: ") + field + " (string or null)");
    return std::optional<std::string>(it->get<std::string>());
}

} // namespace

void registerGroupCommands(CommandTable& table, Engine& engine) {
    table.add("listGroups", [&engine](const Json&, const CallContext&) -> Json {
        return library::listGroups(currentLibrary(engine));
    });
    table.add("createGroup", [&engine](const Json& args, const CallContext&) -> Json {
        return library::createGroup(currentLibrary(engine), requireString(args, "name"),
                                    optionalString(args, "parentId"));
    });
    table.add("renameGroup", [&engine](const Json& args, const CallContext&) -> Json {
        return library::renameGroup(currentLibrary(engine), requireString(args, "id"),
                                    requireString(args, "name"));
    });
    table.add("moveGroup", [&engine](const Json& args, const CallContext&) -> Json {
        double order = 0;
        if (const auto it = args.find("order"); it != args.end() && !it->is_null()) {
            if (!it->is_number()) throw InvalidArgument("invalid argument: order (number)");
            order = it->get<double>();
        }
        return library::moveGroup(currentLibrary(engine), requireString(args, "id"),
                                  nullableString(args, "parentId"), order);
    });
    table.add("deleteGroup", [&engine](const Json& args, const CallContext&) -> Json {
        library::deleteGroup(currentLibrary(engine), requireString(args, "id"),
                             optionalBool(args, "deletePages", false));
        return nullptr;
    });
    table.add("setPageGroup", [&engine](const Json& args, const CallContext&) -> Json {
        library::setPageGroup(currentLibrary(engine), requireString(args, "pageId"),
                              optionalString(args, "groupId"));
        return nullptr;
    });
    table.add("groupTree", [&engine](const Json& args, const CallContext&) -> Json {
        return library::groupTree(currentLibrary(engine), optionalCount(args, "firstScreen"));
    });
}

} // namespace brimvale::commands
