// SPDX-License-Identifier: MIT
#include "drills/library_operations.h"

#include "backup/library_backup.h"
#include "content/rich_text.h"
#include "library/entry_store.h"
#include "library/group_store.h"
#include "library/merge_operations.h"
#include "library/relation_store.h"
#include "support/errors.h"
#include "support/json_text.h"

namespace brimvale::drills {

using json::Json;
using library::LibraryContext;

namespace {

// Builds the fixture library and lists the named writes that the drills run against it. The two
// halves are tied by the ids and group names that buildFixture sets, so a change to one of them
// there must be made in the operations too. The helpers look up whatever the library generated
// itself, such as group and relation ids, at the moment an operation runs. Operations use up what
// others need (restore, purge and empty all want "t" in the recycle bin), so each should start
// from its own copy of the fixture.
void create(const LibraryContext& library, const std::string& id, const std::string& groupId = "") {
    Json input{{"id", id}, {"title", "Entry " + id}, {"html", "<p>text of " + id + "</p>"}};
    if (!groupId.empty()) input["groupId"] = groupId;
    library::createPage(library, input);
}

// Returns the first group of that name, and throws rather than hand an empty id to a write.
std::string groupNamed(const LibraryContext& library, const std::string& name) {
    for (const Json& group : library::listGroups(library))
        if (group.value("name", "") == name) return group.value("id", "");
    throw Error("Error", "no group " + name);
}

// Turns a missing entry into an Error, so that callers can read fields without testing an
// optional.
Json live(const LibraryContext& library, const std::string& id) {
    auto page = library::readPageById(library, id);
    if (!page) throw Error("Error", "no entry " + id);
    return *page;
}

// The fixture merges only m1 into m2, so the first item of mergedFrom is the merge to split.
std::string mergeRelationId(const LibraryContext& library) {
    return live(library, "m2")["mergedFrom"].at(0).value("relationId", "");
}

// Searches the relations going out from "c", where buildFixture puts its one relation, to "d".
// That relation has to be stored as pending, or the "relation remove" operation finds nothing to
// reject.
std::string pendingRelationId(const LibraryContext& library) {
    const Json related = library::getRelatedForPage(library, live(library, "c").value("slug", ""));
    for (const Json& row : related["outgoing"])
        if (row.value("status", "") == "pending") return row.value("relationId", "");
    throw Error("Error", "no pending relation");
}

// The source is given by id, title and slug but the target by slug alone, so both entries must be
// live when this is called.
void relate(const LibraryContext& library, const std::string& from, const std::string& to,
            double confidence) {
    const Json source = live(library, from);
    library::persistRelations(library,
                              {from,
                               source.value("title", ""),
                               source.value("slug", ""),
                               {{live(library, to).value("slug", ""), "related", confidence, "drill"}}});
}

} // namespace

// The order matters: the groups come before the entries placed in them, and the entries before the
// delete, merge and relation that act on them.
void buildFixture(const LibraryContext& library, const std::string& backupFile) {
    const std::string group = library::createGroup(library, "G1", std::nullopt).value("id", "");
    library::createGroup(library, "G2", std::nullopt);
    create(library, "a", group);
    create(library, "b", group);
    for (const char* id : {"c", "d", "e", "t", "m1", "m2"})
        create(library, id);
    library::softDeletePage(library, live(library, "t"));
    library::mergePageInto(library, "m1", "m2", std::string("drill"));
    relate(library, "c", "d", 0.4);
    // Comes last so that the backup holds the finished fixture. The import operation opens it with
    // the same password.
    backup::exportLocalBackup(library, kFixturePassword, "drill", backupFile);
}

// Nothing is looked up while the list is built. Each function resolves its targets in the library
// it is handed, so one list serves any number of copies. Both group deletes aim at G1, which holds
// "a" and "b", so either value of the flag meets a group with entries in it.
std::vector<DrillOperation> fixtureOperations(const std::string& backupFile) {
    return {
        {"create", [](const LibraryContext& l) { create(l, "n"); }},
        {"update",
         [](const LibraryContext& l) {
             // Changes title and text together. The text goes in as a document converted from
             // HTML, whereas create passes the HTML itself.
             library::updatePage(l, Json{{"id", "a"},
                                         {"title", "Entry a, renamed"},
                                         {"delta", content::htmlToDocument("<p>changed</p>")}});
         }},
        {"delete", [](const LibraryContext& l) { library::softDeletePage(l, live(l, "c")); }},
        {"restore",
         [](const LibraryContext& l) { library::restorePage(l, *library::readTrashPageById(l, "t")); }},
        {"purge", [](const LibraryContext& l) { library::purgePage(l, "t"); }},
        {"empty", [](const LibraryContext& l) { library::emptyTrash(l); }},
        {"merge", [](const LibraryContext& l) { library::mergePageInto(l, "d", "e", std::string("drill")); }},
        {"split", [](const LibraryContext& l) { library::splitPageFromMerge(l, mergeRelationId(l)); }},
        {"group create", [](const LibraryContext& l) { library::createGroup(l, "G3", groupNamed(l, "G2")); }},
        {"group rename",
         [](const LibraryContext& l) { library::renameGroup(l, groupNamed(l, "G1"), "G1b"); }},
        {"group delete",
         [](const LibraryContext& l) { library::deleteGroup(l, groupNamed(l, "G1"), false); }},
        {"group delete with entries",
         [](const LibraryContext& l) { library::deleteGroup(l, groupNamed(l, "G1"), true); }},
        {"relation add", [](const LibraryContext& l) { relate(l, "a", "e", 0.9); }},
        {"relation remove",
         [](const LibraryContext& l) { library::rejectRelation(l, pendingRelationId(l)); }},
        {"backup import",
         [backupFile](const LibraryContext& l) {
             // The path is captured by value, because this function may run after the argument of
             // fixtureOperations is gone.
             backup::importLocalBackup(l, backupFile, kFixturePassword, true);
         }},
    };
}

} // namespace brimvale::drills
