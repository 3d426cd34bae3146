// SPDX-License-Identifier: MIT
#include "ai/near_duplicates.h"

#include "ai/wikilinks.h"
#include "support/utf8_text.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <numeric>
#include <optional>
#include <unordered_map>

namespace brimvale::ai {

namespace {

// Slack for the filters below: they may let a pair through that then fails
// the exact test, never the reverse.
constexpr double kSlack = 1e-9;

struct Groups {
    explicit Groups(size_t n) : parent(n) { std::iota(parent.begin(), parent.end(), 0); }
    size_t find(size_t i) {
        while (parent[i] != i)
            i = parent[i] = parent[parent[i]];
        return i;
    }
    void join(size_t a, size_t b) { parent[find(b)] = find(a); }
    std::vector<size_t> parent;
};

// The least overlap two sets of these sizes need to reach the threshold.
size_t neededOverlap(double threshold, size_t a, size_t b) {
    const double need = threshold / (1 + threshold) * static_cast<double>(a + b) - kSlack;
    return need <= 0 ? 0 : static_cast<size_t>(std::ceil(need));
}

// The same, knowing only one size: the other set is at least as large.
size_t neededOverlap(double threshold, size_t a) {
    const double need = threshold * static_cast<double>(a) - kSlack;
    return need <= 0 ? 0 : static_cast<size_t>(std::ceil(need));
}

// The number of shared elements, or nothing as soon as either set has
// missed more elements than reaching `need` allows.
std::optional<size_t> sharedAtLeast(const std::vector<unsigned>& a, const std::vector<unsigned>& b,
                                    size_t need) {
    if (need > a.size() || need > b.size()) return std::nullopt;
    size_t missesLeftA = a.size() - need, missesLeftB = b.size() - need, shared = 0;
    size_t i = 0, j = 0;
    while (i < a.size() && j < b.size()) {
        if (a[i] < b[j]) {
            if (missesLeftA-- == 0) return std::nullopt;
            ++i;
        } else if (b[j] < a[i]) {
            if (missesLeftB-- == 0) return std::nullopt;
            ++j;
        } else {
            ++shared, ++i, ++j;
        }
    }
    return shared >= need ? std::optional(shared) : std::nullopt;
}

} // namespace

std::set<std::string> slugBigrams(std::string_view slug) {
    const std::string lower = lowerCase(slug);
    std::vector<std::string_view> chars;
    for (size_t pos = 0; pos < lower.size();) {
        const size_t start = pos;
        text::nextCodePoint(lower, pos);
        chars.push_back(std::string_view(lower).substr(start, pos - start));
    }
    std::set<std::string> out;
    for (size_t i = 0; i + 1 < chars.size(); ++i)
        out.insert(std::string(chars[i]) + std::string(chars[i + 1]));
    return out;
}

// A set-similarity self-join (prefix, size and position filters over
// bigrams ordered rarest first): only pairs that share one of their rarest
// bigrams are ever looked at, so a large library is not compared pair by pair.
std::vector<NearDuplicateGroup> findNearDuplicates(const std::vector<std::string>& slugs, double threshold) {
    const size_t n = slugs.size();
    Groups groups(n);
    struct Pair {
        size_t a, b;
        double similarity;
    };
    std::vector<Pair> joined;

    // Identical slugs count as 1 even without bigrams.
    std::unordered_map<std::string_view, size_t> firstWithSlug;
    for (size_t i = 0; i < n; ++i) {
        if (slugs[i].empty()) continue;
        const auto [it, added] = firstWithSlug.try_emplace(slugs[i], i);
        if (!added && 1.0 >= threshold) {
            groups.join(it->second, i);
            joined.push_back({it->second, i, 1.0});
        }
    }

    // Bigrams as numbers ranked by how few slugs have them.
    std::unordered_map<std::string, unsigned> tokenOf;
    std::vector<std::vector<unsigned>> sets(n);
    std::vector<size_t> frequency;
    for (size_t i = 0; i < n; ++i) {
        if (slugs[i].empty()) continue;
        for (const auto& bigram : slugBigrams(slugs[i])) {
            const auto [it, added] = tokenOf.try_emplace(bigram, static_cast<unsigned>(frequency.size()));
            if (added) frequency.push_back(0);
            ++frequency[it->second];
            sets[i].push_back(it->second);
        }
    }
    std::vector<unsigned> byRarity(frequency.size());
    std::iota(byRarity.begin(), byRarity.end(), 0u);
    std::stable_sort(byRarity.begin(), byRarity.end(),
                     [&](unsigned a, unsigned b) { return frequency[a] < frequency[b]; });
    std::vector<unsigned> rank(frequency.size());
    for (unsigned r = 0; r < byRarity.size(); ++r)
        rank[byRarity[r]] = r;
    for (auto& set : sets) {
        for (auto& token : set)
            token = rank[token];
        std::sort(set.begin(), set.end());
    }

    std::vector<size_t> order;
    for (size_t i = 0; i < n; ++i)
        if (!sets[i].empty()) order.push_back(i);
    std::stable_sort(order.begin(), order.end(),
                     [&](size_t a, size_t b) { return sets[a].size() < sets[b].size(); });

    struct Posting {
        std::uint32_t slug;
        std::uint32_t position;
        std::uint32_t size; // of the slug's set
    };
    std::vector<std::vector<Posting>> postings(frequency.size());
    std::vector<size_t> firstUseful(frequency.size(), 0); // postings before it are too small
    std::vector<std::int32_t> overlap(n, 0);
    std::vector<size_t> touched;
    std::vector<std::int32_t> needWith; // the overlap needed with a set of each smaller size
    constexpr std::int32_t kPruned = -1'000'000;

    for (const size_t x : order) {
        const auto& setX = sets[x];
        const size_t sizeX = setX.size();
        const size_t need = neededOverlap(threshold, sizeX);
        const size_t prefix = need == 0 ? sizeX : std::min(sizeX, sizeX - need + 1);
        const double minSize = threshold * static_cast<double>(sizeX) - kSlack;
        needWith.assign(sizeX + 1, 0);
        for (size_t sizeY = 1; sizeY <= sizeX; ++sizeY)
            needWith[sizeY] = static_cast<std::int32_t>(neededOverlap(threshold, sizeX, sizeY));
        touched.clear();
        for (size_t i = 0; i < prefix; ++i) {
            auto& list = postings[setX[i]];
            size_t& from = firstUseful[setX[i]];
            while (from < list.size() && static_cast<double>(list[from].size) < minSize)
                ++from;
            const auto leftInX = static_cast<std::int32_t>(sizeX - i - 1);
            for (size_t k = from; k < list.size(); ++k) {
                const Posting& posting = list[k];
                std::int32_t& count = overlap[posting.slug];
                if (count < 0) continue;
                if (count == 0) touched.push_back(posting.slug);
                const auto leftInY = static_cast<std::int32_t>(posting.size - posting.position - 1);
                if (count + 1 + std::min(leftInX, leftInY) < needWith[posting.size])
                    count = kPruned;
                else
                    ++count;
            }
        }
        for (const size_t y : touched) {
            const bool candidate = overlap[y] > 0;
            overlap[y] = 0;
            if (!candidate) continue;
            const auto shared = sharedAtLeast(setX, sets[y], static_cast<size_t>(needWith[sets[y].size()]));
            if (!shared) continue;
            const double similarity =
                static_cast<double>(*shared) / static_cast<double>(sizeX + sets[y].size() - *shared);
            // Equal slugs are joined already.
            if (similarity >= threshold && slugs[x] != slugs[y]) {
                groups.join(std::min(x, y), std::max(x, y));
                joined.push_back({std::min(x, y), std::max(x, y), similarity});
            }
        }
        // Later slugs are at least as large, so a shorter prefix of this one
        // is enough for them to meet it.
        const size_t needLater = neededOverlap(threshold, sizeX, sizeX);
        const size_t indexed = needLater == 0 ? sizeX : std::min(sizeX, sizeX - needLater + 1);
        for (size_t i = 0; i < indexed; ++i)
            postings[setX[i]].push_back({static_cast<std::uint32_t>(x), static_cast<std::uint32_t>(i),
                                         static_cast<std::uint32_t>(sizeX)});
    }

    // Groups in the order of their first member; a group's best pair is one
    // of the pairs that joined it, since every pair of a group that reaches
    // the threshold was joined.
    std::vector<NearDuplicateGroup> out;
    std::unordered_map<size_t, size_t> groupOfRoot;
    std::vector<size_t> rootOf(n);
    for (size_t i = 0; i < n; ++i)
        rootOf[i] = groups.find(i);
    std::vector<size_t> sizeOfRoot(n, 0);
    for (size_t i = 0; i < n; ++i)
        ++sizeOfRoot[rootOf[i]];
    for (size_t i = 0; i < n; ++i) {
        if (sizeOfRoot[rootOf[i]] < 2) continue;
        const auto [it, added] = groupOfRoot.try_emplace(rootOf[i], out.size());
        if (added) out.emplace_back();
        out[it->second].members.push_back(i);
    }
    for (const Pair& pair : joined) {
        double& best = out[groupOfRoot.at(rootOf[pair.a])].best;
        best = std::max(best, pair.similarity);
    }
    return out;
}

} // namespace brimvale::ai
