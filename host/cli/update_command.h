// SPDX-License-Identifier: MIT
#pragma once

#include "cli_options.h"

namespace brimvale::cli {

// brimvale-cli update check: the offer as JSON, or nothing when there is none.
// brimvale-cli update install [--root DIR]: downloads, verifies and installs
// the offered version for this user and makes it current.
int runUpdateCommand(const CliOptions& options);

} // namespace brimvale::cli
