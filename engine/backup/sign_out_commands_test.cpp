// SPDX-License-Identifier: MIT
#include "backup/sign_out_commands.h"

#include "commands/engine.h"
#include "library/file_layer.h"
#include "testing/memory_secret_store.h"
#include "testing/temp_dir.h"

#include <gtest/gtest.h>

namespace brimvale::commands {
namespace {

using json::Json;

// Runs the sign-out commands through a real Engine over a temporary folder and an in-memory secret
// store. The constructor sets an account, creates two pages and switches backup off; each test
// then dispatches one command and looks at the account, the stored keys and the files that remain.
class SignOutTest : public ::testing::Test {
  protected:
    SignOutTest() : engine({dir.path(), "http://127.0.0.1:9"}, secrets) {
        engine.account().set("acct");
        engine.kv().set("brimvale.user_id_hint", "acct");
        call("createPage", Json{{"title", "One"}, {"html", "<p>1</p>"}});
        call("createPage", Json{{"title", "Two"}, {"html", "<p>2</p>"}});
        // With backup off, settleSyncBeforeWipe returns before runSync, so the wipe test does not
        // wait for a push.
        call("updateBackupSettings", Json{{"enabled", false}});
    }
    Json call(const std::string& name, const Json& args = Json::object()) {
        return engine.commands().dispatch(name, args);
    }

    testing::TempDir dir;
    testing::MemorySecretStore secrets;
    // Declared after dir and secrets, since it is built from both and must be destroyed before
    // them.
    Engine engine;
    std::string library = dir.path() + "/accounts/acct/library";
};

TEST_F(SignOutTest, CountsEveryEntryAsUnsentWhenNothingWasEverPushed) {
    // Both pages from the constructor count, as no push has left fingerprints behind.
    EXPECT_EQ(call("signOutCheck"), (Json{{"hasCloudCopy", false}, {"pendingChangeCount", 2}}));
}

TEST_F(SignOutTest, APlainSignOutKeepsTheLibraryAndSettings) {
    call("signOut", Json{{"wipe", false}});
    EXPECT_FALSE(engine.account().get());
    EXPECT_TRUE(library::fsExists(library + "/manifest.json"));
    EXPECT_TRUE(engine.kv().get("brimvale.settings.acct"));
}

TEST_F(SignOutTest, SignOutWithWipeRemovesTheLibraryAndTheSettingsRecord) {
    call("signOut", Json{{"wipe", true}});
    EXPECT_FALSE(engine.account().get());
    // The whole account folder is checked, one level above the library.
    EXPECT_FALSE(library::fsExists(dir.path() + "/accounts/acct"));
    EXPECT_FALSE(engine.kv().get("brimvale.settings.acct"));
    EXPECT_FALSE(engine.kv().get("brimvale.user_id_hint"));
}

} // namespace
} // namespace brimvale::commands
