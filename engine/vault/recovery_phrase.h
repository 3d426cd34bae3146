// SPDX-License-Identifier: MIT
#pragma once

#include <array>
#include <cstdint>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

namespace brimvale::vault {

inline constexpr size_t kPhraseWords = 12;

// The program's own list; its order decides which word a draw picks.
extern const std::array<std::string_view, 150> kRecoveryWords;

// Twelve distinct words of the list, in the order drawn. The caller holds a
// secret: wipe the words once shown.
std::vector<std::string> generateRecoveryPhrase();

// The same draw over a given source of 16-bit values, so the rejection and
// de-duplication steps can be checked with chosen values.
std::vector<std::string> generateRecoveryPhrase(const std::function<std::uint16_t()>& draw16);

} // namespace brimvale::vault
