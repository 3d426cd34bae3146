// SPDX-License-Identifier: MIT
#include "library/library_commands.h"

#include "commands/engine.h"
#include "library/file_layer.h"
#include "support/base64.h"
#include "support/errors.h"
#include "testing/memory_secret_store.h"
#include "testing/temp_dir.h"

#include <gtest/gtest.h>

namespace brimvale::commands {
namespace {

using json::Json;

// Runs the library commands by name through a whole engine that keeps its data in a temporary
// folder and its secrets in memory. An account is signed in first, since commands that touch the
// library fail without one. Every answer is written out and parsed again, and the reason of each
// "pages-changed" event is collected, so a test can check results, files and events together.
class LibraryCommandsTest : public ::testing::Test {
  protected:
    LibraryCommandsTest() : engine({dir.path(), "http://127.0.0.1:9"}, secrets) {
        engine.account().set("acct");
        unsubscribe =
            engine.events().subscribe("pages-changed", [this](const std::string&, const Json& detail) {
                reasons.push_back(detail["reason"]);
            });
    }
    // The body runs before the members are destroyed, so the engine's event bus still exists here.
    ~LibraryCommandsTest() override { unsubscribe(); }
    // As the page receives it: the lists answer with raw JSON text.
    Json call(const std::string& name, const Json& args = Json::object()) {
        return *json::parse(json::toCompactText(engine.commands().dispatch(name, args)));
    }

    // The engine is built from the folder and the secret store, so both must stay declared before
    // it.
    testing::TempDir dir;
    testing::MemorySecretStore secrets;
    Engine engine;
    std::vector<std::string> reasons;
    EventBus::Unsubscribe unsubscribe;
};

TEST_F(LibraryCommandsTest, RunsAnEntryThroughItsLife) {
    const std::string libraryPath = dir.path() + "/accounts/acct/library";
    EXPECT_EQ(call("getLibraryPath"), libraryPath);
    const Json created = call("createPage", Json{{"html", "<p>Body</p>"}, {"title", "First entry"}});
    const std::string id = created["id"];
    // No id was passed, so the command made one.
    EXPECT_EQ(id.size(), 36u);
    EXPECT_EQ(call("listPages")[0]["slug"], "first-entry");
    EXPECT_EQ(call("readPageBySlug", Json{{"slug", "first-entry"}})["content"]["text"], "Body");
    EXPECT_EQ(call("findPageBySlug", Json{{"slug", "nope"}}), nullptr);
    call("softDeletePage", Json{{"id", id}});
    EXPECT_EQ(call("listPages"), Json::array());
    EXPECT_EQ(call("listTrash")[0]["id"], id);
    EXPECT_EQ(call("readTrashPageBySlug", Json{{"slug", "first-entry"}})["id"], id);
    // With only an id, the command first fetches the record from the recycle bin. Restoring makes
    // a new version, 1 to 2.
    EXPECT_EQ(call("restorePage", Json{{"id", id}})["version"], 2);
    call("softDeletePage", Json{{"page", call("readPageById", Json{{"id", id}})}});
    call("purgePage", Json{{"id", id}});
    EXPECT_EQ(call("listTrash"), Json::array());
    // The bin is already empty, so nothing is removed, and no event is sent for it below;
    // emptyTrash on the same empty bin does send one.
    EXPECT_EQ(call("cleanupExpiredTrash"), 0);
    call("emptyTrash");
    const Json manifest = call("loadManifest");
    EXPECT_EQ(manifest["pageCount"], 0);
    EXPECT_EQ(manifest["userId"], "");
    EXPECT_EQ(reasons, (std::vector<std::string>{"created", "soft-deleted", "restored", "soft-deleted",
                                                 "purged", "trash-emptied"}));
    EXPECT_TRUE(library::fsExists(libraryPath + "/tombstones.json"));
}

TEST_F(LibraryCommandsTest, UpdatesOnlyTheVersionTheEditorOpened) {
    const std::string id = call("createPage", Json{{"html", "<p>x</p>"}, {"title", "T"}})["id"];
    EXPECT_EQ(call("updatePage", Json{{"id", id}, {"title", "U"}, {"expectedVersion", 1}})["version"], 2);
    try {
        // The record is at version 2 by now, so a save that expects 1 must fail and leave the
        // title "U".
        call("updatePage", Json{{"id", id}, {"title", "Stale"}, {"expectedVersion", 1}});
        ADD_FAILURE() << "a stale save went through";
    } catch (const Error& e) {
        EXPECT_EQ(e.name(), "VersionConflict");
    }
    EXPECT_EQ(call("readPageById", Json{{"id", id}})["title"], "U");
    // The text "2" matches the stored version but is refused, because only numbers are accepted.
    EXPECT_THROW(call("updatePage", Json{{"id", id}, {"expectedVersion", "2"}}), InvalidArgument);
    // null counts as not given, so the save goes through unchecked and makes version 3.
    EXPECT_EQ(call("updatePage", Json{{"id", id}, {"title", "V"}, {"expectedVersion", nullptr}})["version"],
              3);
}

TEST_F(LibraryCommandsTest, RefusesLibraryWorkWhileSignedOut) {
    engine.account().clear();
    // Asking for the path still answers, with the placeholder, while commands that need the
    // library throw.
    EXPECT_EQ(call("getLibraryPath"), "/__brimvale_no_account__/library");
    EXPECT_THROW(call("createPage", Json{{"html", "x"}}), Error);
    EXPECT_THROW(call("listPages"), Error);
    try {
        // The arguments have to be valid: they are checked before the library is looked up, and
        // bad base64 would fail with another error.
        call("saveImageBlob", Json{{"bytes", base64::encode(std::string_view("abc"))}, {"ext", "png"}});
        ADD_FAILURE() << "an image was saved with no account signed in";
    } catch (const Error& e) {
        EXPECT_EQ(e.name(), "Unauthorized");
    }
    // None of the refused commands may have created the placeholder folder.
    EXPECT_FALSE(library::fsExists("/__brimvale_no_account__"));
}

TEST_F(LibraryCommandsTest, SavesImagesAndConvertsDocuments) {
    const Json ref =
        call("saveImageBlob", Json{{"bytes", base64::encode(std::string_view("abc"))}, {"ext", "png"}});
    // The name is the SHA-256 of the bytes, so the same image with the same extension gets the
    // same reference.
    EXPECT_EQ(ref, "media/ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad.png");
    EXPECT_THROW(call("saveImageBlob", Json{{"bytes", "%%"}, {"ext", "png"}}), InvalidArgument);
    const Json document = call("htmlToDocument", Json{{"html", "<p><b>x</b></p>"}});
    // Bold text comes back as strong whichever tag it came in with.
    EXPECT_EQ(call("documentToHtml", Json{{"document", document}}), "<p><strong>x</strong></p>");
    EXPECT_THROW(call("readPageById", Json{{"id", "../x"}}), InvalidArgument);
    EXPECT_THROW(call("cleanupExpiredTrash", Json{{"days", "soon"}}), InvalidArgument);
}

} // namespace
} // namespace brimvale::commands
