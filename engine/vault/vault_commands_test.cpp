// SPDX-License-Identifier: MIT
#include "commands/engine.h"

#include "support/base64.h"
#include "support/errors.h"
#include "testing/memory_secret_store.h"
#include "testing/temp_dir.h"
#include "vault/key_derivation.h"
#include "vault/master_key.h"
#include "vault/recovery_phrase.h"
#include "vault/text_space.h"

#include <gtest/gtest.h>

#include <set>

namespace brimvale {
namespace {

using json::Json;

// Exercises the vault commands by name through the engine's dispatch, on a temporary folder and an
// in-memory secret store. A test that needs working credentials first calls storeCredentials,
// which writes one salt and two wraps into the backup settings; verifyWrap then reads them back
// from there. Other updates to the same settings take a wrap away or put unusable values in, to
// reach the false answers.
constexpr const char* kPassword = "Recovery pass 1 ";
constexpr const char* kPhrase =
    "amber arch atlas aurora bamboo beacon cobalt compass delta echo ember forest";

class VaultCommandsTest : public ::testing::Test {
  protected:
    void SetUp() override { engine.account().set("user-1"); }

    // What set-up stores: the salt and both wraps of one master key.
    void storeCredentials() {
        const std::string salt = vault::generateBackupSalt();
        const SecretBytes master = vault::generateMasterKey();
        const auto pwd = vault::wrapMasterKey(master, vault::deriveKeyFromPassword(kPassword, salt));
        const auto phr =
            vault::wrapMasterKey(master, vault::deriveKeyFromPhrase(vault::splitOnWhiteSpace(kPhrase), salt));
        const auto b64 = [](const SecretBytes& bytes) { return base64::encode(bytes.data(), bytes.size()); };
        // These names must match the ones verifyWrap looks up; a misspelt one would read as empty
        // text and turn an expected true into false.
        engine.settings().updateBackupSettings(Json{{"salt", salt},
                                                    {"wrappedMKBase64", b64(phr.wrapped)},
                                                    {"wrappedMKNonceBase64", b64(phr.nonce)},
                                                    {"wrappedMKPwdBase64", b64(pwd.wrapped)},
                                                    {"wrappedMKPwdNonceBase64", b64(pwd.nonce)}});
    }

    Json call(const char* name, const Json& args) { return engine.commands().dispatch(name, args); }

    // Declared before the engine, which is built from the folder and the store and so must be
    // destroyed before them.
    testing::TempDir dir;
    testing::MemorySecretStore secrets;
    Engine engine{EngineConfig{dir.path(), "http://127.0.0.1:9"}, secrets};
};

TEST_F(VaultCommandsTest, GeneratesTwelveDistinctListWords) {
    const Json words = call("generateRecoveryPhrase", Json::object());
    ASSERT_TRUE(words.is_array());
    ASSERT_EQ(words.size(), 12u);
    std::set<std::string> distinct;
    for (const Json& word : words) {
        distinct.insert(word.get<std::string>());
        EXPECT_NE(
            std::find(vault::kRecoveryWords.begin(), vault::kRecoveryWords.end(), word.get<std::string>()),
            vault::kRecoveryWords.end());
    }
    EXPECT_EQ(distinct.size(), 12u);
}

TEST_F(VaultCommandsTest, ChecksEachCredentialAgainstItsOwnWrap) {
    storeCredentials();
    EXPECT_EQ(call("verifyWrap", Json{{"password", kPassword}}), true);
    EXPECT_EQ(call("verifyWrap", Json{{"password", "Recovery pass 1"}}), false); // trailing space matters
    EXPECT_EQ(call("verifyWrap", Json{{"phrase", std::string("\n ") + kPhrase + "\t"}}), true);
    Json words = Json::array();
    for (const auto& word : vault::splitOnWhiteSpace(kPhrase))
        words.push_back(word);
    // A list skips the splitting step, yet must lead to the same key as the text form.
    EXPECT_EQ(call("verifyWrap", Json{{"phrase", words}}), true);

    // The phrase never opens the password wrap: with only the phrase wrap
    // stored, the password has nothing to open.
    engine.settings().updateBackupSettings(Json{{"wrappedMKPwdBase64", nullptr}});
    // A null wrap is not a string and reads as empty, so the false comes before any derivation.
    EXPECT_EQ(call("verifyWrap", Json{{"password", kPassword}}), false);
}

TEST_F(VaultCommandsTest, AnswersFalseWithoutSaltOrWrapAndRejectsBadArguments) {
    EXPECT_EQ(call("verifyWrap", Json{{"password", kPassword}}), false);
    // All three fields are now non-empty, so the check for missing values passes and the false has
    // to come from a later step.
    engine.settings().updateBackupSettings(
        Json{{"salt", "short"}, {"wrappedMKPwdBase64", "AAAA"}, {"wrappedMKPwdNonceBase64", "AAAA"}});
    EXPECT_EQ(call("verifyWrap", Json{{"password", kPassword}}), false);

    // In order: no credential, both at once, a password that is a number, and a list whose second
    // element is not a string, refused after the first was copied.
    for (const Json& args : {Json::object(), Json{{"password", "x"}, {"phrase", "y"}}, Json{{"password", 5}},
                             Json{{"phrase", Json::array({"a", 1})}}})
        EXPECT_THROW(call("verifyWrap", args), InvalidArgument) << args.dump();
}

} // namespace
} // namespace brimvale
