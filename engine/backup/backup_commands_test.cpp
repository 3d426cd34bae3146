// SPDX-License-Identifier: MIT
#include "backup/backup_commands.h"

#include "commands/engine.h"
#include "library/file_layer.h"
#include "testing/memory_secret_store.h"
#include "testing/temp_dir.h"

#include <gtest/gtest.h>

namespace brimvale::commands {
namespace {

using json::Json;

// Runs the backup commands through a whole engine on a temporary folder, to show that a path must
// be picked before a command may use it. The fixture creates one page, and the tests mark paths as
// picked before they invoke anything. Refusals come back as an answer with ok set to false, not as
// exceptions.
constexpr const char* kPassword = "backup-password";

class BackupCommandsTest : public ::testing::Test {
  protected:
    BackupCommandsTest() : engine({dir.path(), "http://127.0.0.1:9"}, secrets) {
        engine.account().set("acct");
        engine.kv().set("brimvale.user_id_hint", "acct");
        engine.commands().dispatch("createPage", Json{{"title", "One"}, {"html", "<p>1</p>"}});
    }
    Json invoke(const std::string& name, const std::string& path, bool replace = false) {
        return engine.commands().invoke(name,
                                        Json{{"path", path}, {"password", kPassword}, {"replace", replace}});
    }

    // Declared before the engine because its constructor uses both the folder and the secret
    // store. Members are destroyed in reverse order, so the engine goes first.
    testing::TempDir dir;
    testing::MemorySecretStore secrets;
    Engine engine;
};

TEST_F(BackupCommandsTest, AFilePickedInTheDialogIsExportedAndImported) {
    const std::string file = dir.file("out/backup.zip");
    std::filesystem::create_directories(dir.file("out"));
    // The dialog's answer may reach the engine in another spelling.
    engine.allowPickedFile(dir.file("out/../out/backup.zip"));

    const Json exported = invoke("exportLocalBackup", file);
    ASSERT_TRUE(exported["ok"].get<bool>()) << json::toText(exported);
    EXPECT_TRUE(library::fsExists(file));

    // Replace is left false, so this is a preview. The one page it counts is the fixture's.
    const Json preview = invoke("importLocalBackup", file);
    ASSERT_TRUE(preview["ok"].get<bool>()) << json::toText(preview);
    EXPECT_EQ(preview["result"]["pageCount"], 1);
}

TEST_F(BackupCommandsTest, APathNotPickedInTheDialogIsRefusedAndNothingIsWritten) {
    std::filesystem::create_directories(dir.file("picked"));
    // A picked file and a picked folder are both set up, to show that neither permission spreads
    // to a sibling or to files inside the folder.
    engine.allowPickedFile(dir.file("picked/backup.zip"));
    engine.allowPickedFolder(dir.file("folder"));
    // An unpicked file that exists already: neither overwritten nor read.
    library::fsWriteText(dir.file("other.zip"), "the user's own file");

    struct Case {
        const char* command;
        std::string path;
    };
    const std::vector<Case> cases = {
        {"exportLocalBackup", dir.file("elsewhere.zip")},
        {"exportLocalBackup", dir.file("other.zip")},
        {"exportLocalBackup", dir.file("picked/backup2.zip")}, // a sibling of the picked file
        {"exportLocalBackup", dir.file("folder/backup.zip")},  // inside a picked folder
        {"exportLocalBackup", "picked/backup.zip"},            // relative
        {"importLocalBackup", dir.file("other.zip")},
    };
    for (const auto& c : cases) {
        // Names the command and path in a failure message, since all cases share the same lines.
        SCOPED_TRACE(std::string(c.command) + " " + c.path);
        const Json answer = invoke(c.command, c.path, true);
        ASSERT_FALSE(answer["ok"].get<bool>());
        EXPECT_EQ(answer["error"]["name"], "Forbidden");
        EXPECT_EQ(answer["error"]["message"], "请通过对话框选择备份文件");
    }
    EXPECT_FALSE(library::fsExists(dir.file("elsewhere.zip")));
    EXPECT_FALSE(library::fsExists(dir.file("picked/backup2.zip")));
    EXPECT_FALSE(library::fsExists(dir.file("folder/backup.zip")));
    // Unchanged text shows that the refused export did not even open the file for writing, which
    // would have emptied it.
    EXPECT_EQ(library::fsReadText(dir.file("other.zip")), "the user's own file");
}

} // namespace
} // namespace brimvale::commands
