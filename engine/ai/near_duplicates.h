// SPDX-License-Identifier: MIT
#pragma once

#include <cstddef>
#include <set>
#include <string>
#include <string_view>
#include <vector>

namespace brimvale::ai {

// The set of adjacent code-point pairs of the lower-cased slug.
std::set<std::string> slugBigrams(std::string_view slug);

// Slugs joined, transitively, by pairs at or above the threshold.
struct NearDuplicateGroup {
    std::vector<size_t> members; // indices into the slugs, ascending
    double best = 0;             // the most similar pair in the group
};

// Every group of two or more slugs whose character-bigram Jaccard index
// (lower-cased) reaches `threshold`, ordered by their first member: the
// result of comparing every pair, without comparing every pair. Identical
// non-empty slugs count as 1; an empty slug matches nothing.
std::vector<NearDuplicateGroup> findNearDuplicates(const std::vector<std::string>& slugs, double threshold);

} // namespace brimvale::ai
