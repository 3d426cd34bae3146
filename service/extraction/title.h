// SPDX-License-Identifier: MIT
#pragma once

#include "service/extraction/metadata.h"

#include <string>

namespace brimvale::service::extraction {

// The article's headline: an <h1> that the <title> or og:title confirms, else
// the structured-data headline, else og:title or <title> without the site
// name and the separators (" | ", " - ", " — ", "_", ...) that decorate it.
std::string chooseTitle(const PageMetadata& meta);

// A title with site-name decoration at either end removed: parts naming the
// site, and with `guess` a short part beside a longer headline.
std::string stripSiteName(const std::string& title, const std::string& siteName, bool guess);

} // namespace brimvale::service::extraction
