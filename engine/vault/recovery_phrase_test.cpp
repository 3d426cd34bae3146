// SPDX-License-Identifier: MIT
#include "vault/recovery_phrase.h"

#include "vault/text_space.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <map>
#include <set>

namespace brimvale::vault {
namespace {

TEST(RecoveryPhrase, ListHasOneHundredFiftyDistinctLowerCaseWords) {
    std::set<std::string_view> distinct(kRecoveryWords.begin(), kRecoveryWords.end());
    EXPECT_EQ(distinct.size(), 150u);
    for (auto word : kRecoveryWords)
        EXPECT_TRUE(std::all_of(word.begin(), word.end(), [](char c) { return c >= 'a' && c <= 'z'; }))
            << word;
    EXPECT_EQ(kRecoveryWords.front(), "amber");
    EXPECT_EQ(kRecoveryWords[45], "archive");
    EXPECT_EQ(kRecoveryWords.back(), "wave");
}

TEST(RecoveryPhrase, RejectsHighDrawsAndRepeatedWords) {
    // 65400 and above are redrawn; 150, 300 and 65399 land on words already
    // taken; 65397 is in the last accepted band (index 147).
    const std::vector<std::uint16_t> draws = {65400, 65535, 0, 150, 1, 300,   149,   2, 3,
                                              4,     5,     6, 7,   8, 65399, 65397, 9};
    size_t next = 0;
    const auto words = generateRecoveryPhrase([&] { return draws.at(next++); });
    EXPECT_EQ(words, (std::vector<std::string>{"amber", "arch", "wave", "atlas", "aurora", "bamboo", "beacon",
                                               "cobalt", "compass", "delta", "vermillion", "echo"}));
    EXPECT_EQ(next, draws.size());
}

TEST(RecoveryPhrase, DrawsTwelveDistinctListWordsUniformly) {
    constexpr int kPhrases = 2000;
    std::map<std::string, int> uses;
    for (int i = 0; i < kPhrases; ++i) {
        const auto words = generateRecoveryPhrase();
        ASSERT_EQ(words.size(), 12u);
        EXPECT_EQ(std::set<std::string>(words.begin(), words.end()).size(), 12u);
        for (const auto& word : words)
            ++uses[word];
    }
    // Each word is expected 160 times (standard deviation about 12); the band
    // is wide enough never to fail by chance but catches a skewed or short draw.
    EXPECT_EQ(uses.size(), 150u);
    for (const auto& [word, count] : uses) {
        EXPECT_NE(std::find(kRecoveryWords.begin(), kRecoveryWords.end(), word), kRecoveryWords.end())
            << word;
        EXPECT_GT(count, 90) << word;
        EXPECT_LT(count, 230) << word;
    }
}

TEST(RecoveryPhrase, ShownPhraseSplitsBackIntoItsWords) {
    const auto words = generateRecoveryPhrase();
    std::string typed = "\n  ";
    for (const auto& word : words)
        typed += word + (word.size() % 2 ? "\t " : "\r\n");
    EXPECT_EQ(splitOnWhiteSpace(typed), words);
}

} // namespace
} // namespace brimvale::vault
