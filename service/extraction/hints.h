// SPDX-License-Identifier: MIT
#pragma once

#include <string_view>

namespace brimvale::service::extraction {

// What an element's class and id say about it (both lowercased, joined by a space).
struct Hints {
    int weight = 0;        // +25 for article-like names, -25 for chrome-like ones, summed
    bool unlikely = false; // site chrome by name, never the article itself
};

Hints hintsFor(std::string_view classAndId);

// Roles that mark navigation, banners, dialogs and other chrome.
bool isChromeRole(std::string_view role);

} // namespace brimvale::service::extraction
