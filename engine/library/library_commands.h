// SPDX-License-Identifier: MIT
#pragma once

#include "library/library_context.h"
#include "library/library_location.h"

namespace brimvale {
class Engine;
}

namespace brimvale::commands {
class CommandTable;

// The entry store, the manifest, images and the rich-text conversions:
// listPages, listTrash, readPageById, readPageBySlug, findPageBySlug,
// readTrashPageById, readTrashPageBySlug, createPage, updatePage,
// softDeletePage, restorePage, purgePage, emptyTrash, cleanupExpiredTrash,
// loadManifest, saveImageBlob, documentToHtml, htmlToDocument, getLibraryPath.
void registerLibraryCommands(CommandTable& table, Engine& engine);

// The current account's library location, and the library every command
// acts on (looked up afresh each time, so a changed setting applies at once;
// "Unauthorized" while no account is signed in).
library::LibraryLocation libraryLocationOf(Engine& engine);
library::LibraryContext currentLibrary(Engine& engine);

} // namespace brimvale::commands
