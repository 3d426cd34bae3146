// SPDX-License-Identifier: MIT
#include "ai/near_duplicates.h"

#include "ai/lint.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <map>
#include <numeric>
#include <random>

namespace brimvale::ai {
namespace {

// Every pair compared: what the join must reproduce exactly.
std::vector<NearDuplicateGroup> everyPair(const std::vector<std::string>& slugs, double threshold) {
    const size_t n = slugs.size();
    std::vector<size_t> parent(n);
    std::iota(parent.begin(), parent.end(), 0);
    auto find = [&](size_t i) {
        while (parent[i] != i)
            i = parent[i];
        return i;
    };
    for (size_t i = 0; i < n; ++i)
        for (size_t j = i + 1; j < n; ++j)
            if (bigramSimilarity(slugs[i], slugs[j]) >= threshold) parent[find(j)] = find(i);
    std::map<size_t, size_t> groupOf;
    std::vector<NearDuplicateGroup> groups;
    for (size_t i = 0; i < n; ++i) {
        const auto [it, added] = groupOf.try_emplace(find(i), groups.size());
        if (added) groups.emplace_back();
        groups[it->second].members.push_back(i);
    }
    std::erase_if(groups, [](const auto& g) { return g.members.size() < 2; });
    for (auto& g : groups)
        for (size_t a = 0; a < g.members.size(); ++a)
            for (size_t b = a + 1; b < g.members.size(); ++b)
                g.best = std::max(g.best, bigramSimilarity(slugs[g.members[a]], slugs[g.members[b]]));
    return groups;
}

void expectSameGroups(const std::vector<std::string>& slugs, double threshold) {
    const auto expected = everyPair(slugs, threshold);
    const auto actual = findNearDuplicates(slugs, threshold);
    ASSERT_EQ(actual.size(), expected.size());
    for (size_t g = 0; g < expected.size(); ++g) {
        EXPECT_EQ(actual[g].members, expected[g].members) << "group " << g;
        EXPECT_EQ(actual[g].best, expected[g].best) << "group " << g;
    }
}

TEST(NearDuplicates, EqualsComparingEveryPairOnRandomSlugs) {
    // Few letters and short slugs, so that many pairs sit near the threshold;
    // case, Chinese, single characters, empty and repeated slugs mixed in.
    const std::vector<std::string> pieces = {"a", "b", "c", "-", "1", "2", "A", "文", "档", "ab", "entry-"};
    std::mt19937 rng(7);
    for (int round = 0; round < 40; ++round) {
        std::vector<std::string> slugs;
        const size_t count = 20 + rng() % 60;
        for (size_t i = 0; i < count; ++i) {
            if (rng() % 10 == 0 && !slugs.empty()) {
                slugs.push_back(slugs[rng() % slugs.size()]);
                continue;
            }
            std::string slug;
            const size_t length = rng() % 9;
            for (size_t k = 0; k < length; ++k)
                slug += pieces[rng() % pieces.size()];
            slugs.push_back(slug);
        }
        for (const double threshold : {0.5, 0.7, 0.9, 1.0}) {
            SCOPED_TRACE("round " + std::to_string(round) + ", threshold " + std::to_string(threshold));
            expectSameGroups(slugs, threshold);
        }
    }
}

TEST(NearDuplicates, EdgeCases) {
    const std::vector<std::vector<std::string>> cases = {
        {},
        {"", ""},         // empty slugs match nothing, not even each other
        {"x", "x", "y"},  // identical single characters: 1 without bigrams
        {"X", "x"},       // different single characters: no bigrams, no match
        {"Abc", "abc"},   // the same bigrams once lower-cased
        {"abab", "baba"}, // different slugs, equal bigram sets
        {"entry-1", "entry-2", "entry-3", "note-9"},
    };
    for (const auto& slugs : cases)
        expectSameGroups(slugs, LintConfig::DUPLICATE_SIMILARITY);
}

} // namespace
} // namespace brimvale::ai
