// SPDX-License-Identifier: MIT
#pragma once

#include <map>
#include <optional>
#include <string>
#include <vector>

namespace brimvale::cli {

// brimvale-cli [--data-dir DIR] [--service-url URL] COMMAND [ARGS...]
struct CliOptions {
    std::optional<std::string> dataDir;
    std::optional<std::string> serviceUrl;
    std::string command;                        // "invoke", "derive-key", "help" (--help, -h), …
    std::vector<std::string> positional;        // after the command
    std::map<std::string, std::string> flags;   // "--password" → "…" after the command
};

// Throws std::invalid_argument with a usage message on malformed input.
CliOptions parseCliOptions(const std::vector<std::string>& args);

std::string usageText();

} // namespace brimvale::cli
