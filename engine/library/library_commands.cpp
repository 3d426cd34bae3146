// SPDX-License-Identifier: MIT
#include "library/library_commands.h"

#include "commands/command_table.h"
#include "commands/engine.h"
#include "content/media_store.h"
#include "content/rich_text.h"
#include "library/entry_store.h"
#include "library/listing_index.h"
#include "library/manifest.h"
#include "support/base64.h"
#include "support/errors.h"
#include "support/ids.h"

namespace brimvale::commands {

using json::Json;

namespace {

Json orNull(const std::optional<Json>& value) {
    return value ? *value : Json(nullptr);
}

// A page argument: the full record, or just its id where the stored record
// is what counts.
Json pageArgument(const Json& args) {
    const auto page = args.find("page");
    if (page != args.end() && page->is_object()) return *page;
    return Json{{"id", requireString(args, "id")}};
}

} // namespace

library::LibraryLocation libraryLocationOf(Engine& engine) {
    return library::LibraryLocation(engine.config().dataDir, engine.settings(), engine.account(),
                                    engine.kv());
}

library::LibraryContext currentLibrary(Engine& engine) {
    auto location = libraryLocationOf(engine);
    std::string path = location.getLibraryPath();
    // The no-account path is a placeholder, not a folder to create at the
    // root of the disk.
    if (path == library::kNoAccountLibraryPath) throw Error("Unauthorized", "No account is signed in");
    return {std::move(path), location.getUserIdHint().value_or(""), &engine.events()};
}

void registerLibraryCommands(CommandTable& table, Engine& engine) {
    table.add("getLibraryPath", [&engine](const Json&, const CallContext&) -> Json {
        return libraryLocationOf(engine).getLibraryPath();
    });
    table.add("loadManifest", [&engine](const Json&, const CallContext&) -> Json {
        return library::loadManifest(currentLibrary(engine));
    });

    // The lists answer with their items' stored texts, written out as they
    // are (see json::rawFragment): a list of 100,000 entries is never built
    // as values on its way to the page.
    table.add("listPages", [&engine](const Json&, const CallContext&) -> Json {
        return library::listedPagesText(currentLibrary(engine).path);
    });
    // The few summaries a view shows in full (the home view's cards), out of
    // the tree's shorter entries.
    table.add("pageSummaries", [&engine](const Json& args, const CallContext&) -> Json {
        return library::listedSummariesText(currentLibrary(engine).path, stringList(args, "ids"));
    });
    table.add("listTrash", [&engine](const Json&, const CallContext&) -> Json {
        return library::listedTrashText(currentLibrary(engine).path);
    });
    table.add("readPageById", [&engine](const Json& args, const CallContext&) -> Json {
        return orNull(library::readPageById(currentLibrary(engine), requireString(args, "id")));
    });
    table.add("readPageBySlug", [&engine](const Json& args, const CallContext&) -> Json {
        return orNull(library::readPageBySlug(currentLibrary(engine), requireString(args, "slug")));
    });
    table.add("findPageBySlug", [&engine](const Json& args, const CallContext&) -> Json {
        return orNull(library::findPageBySlug(currentLibrary(engine), requireString(args, "slug")));
    });
    table.add("readTrashPageById", [&engine](const Json& args, const CallContext&) -> Json {
        return orNull(library::readTrashPageById(currentLibrary(engine), requireString(args, "id")));
    });
    table.add("readTrashPageBySlug", [&engine](const Json& args, const CallContext&) -> Json {
        return orNull(library::readTrashPageBySlug(currentLibrary(engine), requireString(args, "slug")));
    });

    // The arguments are the input record; an id is made when none is given.
    table.add("createPage", [&engine](const Json& args, const CallContext&) -> Json {
        Json input = args;
        if (!input.contains("id") || input["id"].is_null()) input["id"] = newId();
        return library::createPage(currentLibrary(engine), input);
    });
    // expectedVersion?: the version the editor opened; a save over a newer
    // record fails with "VersionConflict".
    table.add("updatePage", [&engine](const Json& args, const CallContext&) -> Json {
        std::optional<double> expectedVersion;
        if (const auto it = args.find("expectedVersion"); it != args.end() && !it->is_null()) {
            if (!it->is_number()) throw InvalidArgument("expectedVersion must be a number");
            expectedVersion = it->get<double>();
        }
        return library::updatePage(currentLibrary(engine), args, expectedVersion);
    });
    table.add("softDeletePage", [&engine](const Json& args, const CallContext&) -> Json {
        library::softDeletePage(currentLibrary(engine), pageArgument(args));
        return nullptr;
    });
    // {page, llmResponse?}, or {id} to restore the record as it sits in the
    // recycle bin.
    table.add("restorePage", [&engine](const Json& args, const CallContext&) -> Json {
        const auto libraryContext = currentLibrary(engine);
        Json page = pageArgument(args);
        if (!args.contains("page") || !args["page"].is_object()) {
            const auto stored = library::readTrashPageById(libraryContext, page["id"].get<std::string>());
            if (!stored) throw Error("Error", "Page not found: " + page["id"].get<std::string>());
            page = *stored;
        }
        const auto llm = args.find("llmResponse");
        return library::restorePage(libraryContext, page, llm != args.end() ? *llm : Json());
    });
    table.add("purgePage", [&engine](const Json& args, const CallContext&) -> Json {
        library::purgePage(currentLibrary(engine), requireString(args, "id"));
        return nullptr;
    });
    table.add("emptyTrash", [&engine](const Json&, const CallContext&) -> Json {
        library::emptyTrash(currentLibrary(engine));
        return nullptr;
    });
    table.add("cleanupExpiredTrash", [&engine](const Json& args, const CallContext&) -> Json {
        int days = 30;
        if (const auto it = args.find("days"); it != args.end() && !it->is_null()) {
            if (!it->is_number_integer() || it->get<long long>() < 0 || it->get<long long>() > 100000)
                throw InvalidArgument("days must be a whole number of days");
            days = it->get<int>();
        }
        return library::cleanupExpiredTrash(currentLibrary(engine), days);
    });

    // {bytes: base64, ext} -> "media/<sha256>.<ext>"
    table.add("saveImageBlob", [&engine](const Json& args, const CallContext&) -> Json {
        const auto bytes = base64::decode(requireString(args, "bytes"));
        if (!bytes) throw InvalidArgument("bytes must be base64");
        const std::string ext = requireString(args, "ext");
        return content::saveImageBlob(
            currentLibrary(engine).path,
            std::string_view(reinterpret_cast<const char*>(bytes->data()), bytes->size()), ext);
    });
    table.add("documentToHtml", [](const Json& args, const CallContext&) -> Json {
        const auto it = args.find("document");
        return content::documentToHtml(it != args.end() ? *it : Json());
    });
    table.add("htmlToDocument", [](const Json& args, const CallContext&) -> Json {
        return content::htmlToDocument(optionalString(args, "html").value_or(""));
    });
}

} // namespace brimvale::commands
