// SPDX-License-Identifier: MIT
#include "cli_options.h"

#include <stdexcept>

namespace brimvale::cli {

std::string usageText() {
    return "usage: brimvale-cli [--data-dir DIR] [--service-url URL] invoke NAME ['JSON']\n"
           "       brimvale-cli commands\n"
           "       brimvale-cli update check | install [--root DIR]\n"
           "       brimvale-cli derive-key (--password TEXT | --phrase \"w1 … w12\") --salt BASE64\n"
           "       brimvale-cli --help\n"
           "invoke runs one engine command and prints its JSON result; commands lists them with\n"
           "their argument fields (\"?\" marks an optional one). A folder given to setLibraryPath\n"
           "counts as picked by the user (the desktop program accepts only folders chosen in its\n"
           "folder dialog).\n";
}

CliOptions parseCliOptions(const std::vector<std::string>& args) {
    CliOptions out;
    size_t i = 0;
    auto valueOf = [&](const std::string& arg, const std::string& name) -> std::optional<std::string> {
        if (arg == name) {
            if (i + 1 >= args.size()) throw std::invalid_argument(name + " needs a value\n" + usageText());
            return args[++i];
        }
        if (arg.rfind(name + "=", 0) == 0) return arg.substr(name.size() + 1);
        return std::nullopt;
    };
    for (; i < args.size(); ++i) {
        const std::string& arg = args[i];
        if (!out.command.empty()) {
            if (arg.rfind("--", 0) == 0 && arg.size() > 2) {
                const auto eq = arg.find('=');
                if (eq != std::string::npos) {
                    out.flags[arg.substr(0, eq)] = arg.substr(eq + 1);
                } else {
                    if (i + 1 >= args.size())
                        throw std::invalid_argument(arg + " needs a value\n" + usageText());
                    out.flags[arg] = args[++i];
                }
            } else {
                out.positional.push_back(arg);
            }
            continue;
        }
        if (auto v = valueOf(arg, "--data-dir")) {
            out.dataDir = *v;
        } else if (auto v2 = valueOf(arg, "--service-url")) {
            out.serviceUrl = *v2;
        } else if (arg == "--help" || arg == "-h") {
            out.command = "help";
            return out;
        } else if (arg.rfind("--", 0) == 0) {
            throw std::invalid_argument("unknown option " + arg + "\n" + usageText());
        } else {
            out.command = arg;
        }
    }
    if (out.command.empty()) throw std::invalid_argument(usageText());
    return out;
}

} // namespace brimvale::cli
