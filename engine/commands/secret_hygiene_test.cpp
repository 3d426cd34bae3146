// SPDX-License-Identifier: MIT
// A whole session — registration, an own-key model call, recovery set-up,
// sync, sign-out and sign-in — after which no secret may be found in any
// log line or any file on disk; only the credential store may hold them.
#include "ai/ai_test_support.h"
#include "support/log.h"

#include <filesystem>
#include <fstream>
#include <iterator>
#include <mutex>

namespace brimvale {
namespace {

using json::Json;

const std::string kEmail = "ai@example.com"; // the fixture's account
const std::string kPassword = "Correct-Horse-9";
const std::string kRecoveryPassword = "recovery password 42";
const std::string kApiKey = "sk-own-key-7f3e9a1c55d0";

class SecretHygiene : public testing::AiServiceTest {
  protected:
    void SetUp() override {
        m_previous = log::setSink([this](const std::string& line) {
            std::lock_guard lock(m_mutex);
            m_lines += line + "\n";
        });
        startService();
    }
    void TearDown() override { log::setSink(m_previous); }

    std::string loggedLines() {
        std::lock_guard lock(m_mutex);
        return m_lines;
    }

    // Every file below the folders, as one text per file.
    static std::vector<std::pair<std::string, std::string>> filesBelow(const std::vector<std::string>& roots) {
        std::vector<std::pair<std::string, std::string>> out;
        for (const auto& root : roots)
            for (const auto& entry : std::filesystem::recursive_directory_iterator(root)) {
                if (!entry.is_regular_file()) continue;
                std::ifstream in(entry.path(), std::ios::binary);
                out.emplace_back(entry.path().string(),
                                 std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()));
            }
        return out;
    }

  private:
    log::Sink m_previous;
    std::mutex m_mutex;
    std::string m_lines;
};

TEST_F(SecretHygiene, NoSecretLeavesTheCredentialStore) {
    model.on("", "pong");
    result("updateLlmSettings", {{"mode", "byok"}, {"provider", "scripted"}, {"model", "own-model"}});
    result("storeByokKey", {{"apiKey", kApiKey}});
    EXPECT_TRUE(result("testLlmConnection")["ok"].get<bool>());
    ASSERT_EQ(model.authorizations().back(), "Bearer " + kApiKey);

    result("createPage", {{"title", "A note"}, {"html", "<p>body</p>"}});
    const auto words = result("generateRecoveryPhrase").get<std::vector<std::string>>();
    const Json setUp = result("setupRecoveryCredentials", {{"password", kRecoveryPassword}, {"words", words}});
    EXPECT_TRUE(setUp["initialSyncError"].is_null()) << setUp.dump();
    result("runSync", {{"force", true}});

    // The secrets of this session: what the user typed, and everything the
    // credential store holds (tokens, the master key, the own key).
    std::vector<std::string> secretTexts{kPassword, kRecoveryPassword, kApiKey};
    std::string phrase;
    for (const auto& word : words) phrase += (phrase.empty() ? "" : " ") + word;
    secretTexts.push_back(phrase);
    for (const auto& [key, value] : secrets.entries) {
        const auto parsed = json::parse(value);
        if (parsed && parsed->is_object()) {
            for (const auto& [field, inner] : parsed->items())
                if (inner.is_string() && inner.get<std::string>().size() >= 8)
                    secretTexts.push_back(inner.get<std::string>());
        } else if (value.size() >= 8) {
            secretTexts.push_back(value);
        }
    }
    ASSERT_GE(secretTexts.size(), 6u) << "tokens, master key and own key are in the credential store";

    result("signOut");
    result("signIn", {{"email", kEmail}, {"password", kPassword}});

    const auto files = filesBelow({dir.path(), service->dataDir()});
    const std::string logs = loggedLines() + service->log();
    for (const auto& secret : secretTexts) {
        EXPECT_EQ(logs.find(secret), std::string::npos) << "a log line holds a secret";
        for (const auto& [path, content] : files)
            EXPECT_EQ(content.find(secret), std::string::npos) << path << " holds a secret";
    }
    // Phrase words one by one, as whole words in the logs.
    for (const auto& word : words)
        EXPECT_EQ(logs.find(" " + word + " "), std::string::npos) << "a log line holds a phrase word";
}

} // namespace
} // namespace brimvale
