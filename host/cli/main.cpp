// SPDX-License-Identifier: MIT
// brimvale-cli: the engine's command table from a terminal, with the same
// data directory, service and credential store as the desktop program.
#include "app_config.h"
#include "cli_options.h"
#include "command_fields.h"
#include "keychain_secret_store.h"
#include "secret_wipe.h"
#include "update_command.h"

#include "commands/engine.h"
#include "support/json_text.h"
#include "vault/key_derivation.h"
#include "vault/text_space.h"

#include <sodium.h>

#include <QCoreApplication>
#include <QTemporaryDir>

#include <iostream>

namespace {

using brimvale::json::Json;

int printError(const Json& error) {
    std::cout << brimvale::json::toText(error) << std::endl;
    return 1;
}

int invoke(brimvale::Engine& engine, const brimvale::cli::CliOptions& options) {
    if (options.positional.empty() || options.positional.size() > 2) {
        std::cerr << brimvale::cli::usageText();
        return 2;
    }
    const std::string& name = options.positional[0];
    Json args = Json::object();
    if (options.positional.size() == 2) {
        auto parsed = brimvale::json::parse(options.positional[1]);
        if (!parsed)
            return printError(Json{{"name", "InvalidArgument"}, {"message", "arguments are not valid JSON"}});
        args = std::move(*parsed);
    }
    auto& table = engine.commands();
    // Act on the signed-in account's library exactly as a freshly started
    // program would.
    if (name != "boot" && name != "signIn" && name != "register") {
        const Json boot = table.invoke("boot", Json::object());
        if (!boot["ok"].get<bool>()) return printError(boot["error"]);
    }
    // Whoever types the path at a terminal is the user: the folder or backup
    // file counts as picked, as one chosen in the desktop program's dialog does.
    if (args.is_object() && args.value("path", Json()).is_string()) {
        if (name == "setLibraryPath") engine.allowPickedFolder(args["path"].get<std::string>());
        if (name == "exportLocalBackup" || name == "importLocalBackup")
            engine.allowPickedFile(args["path"].get<std::string>());
    }
    Json outcome = table.invoke(name, args);
    brimvale::host::wipeStrings(args);
    if (!outcome["ok"].get<bool>()) return printError(outcome["error"]);
    std::cout << brimvale::json::toText(outcome["result"]) << std::endl;
    brimvale::host::wipeStrings(outcome);
    return 0;
}

// A diagnostic for comparing derivations across machines; the page never
// gets this.
int deriveKey(const brimvale::cli::CliOptions& options) {
    const auto salt = options.flags.find("--salt");
    const auto password = options.flags.find("--password");
    const auto phrase = options.flags.find("--phrase");
    if (salt == options.flags.end() || (password == options.flags.end()) == (phrase == options.flags.end()) ||
        !options.positional.empty()) {
        std::cerr << brimvale::cli::usageText();
        return 2;
    }
    try {
        const brimvale::SecretBytes key =
            password != options.flags.end()
                ? brimvale::vault::deriveKeyFromPassword(password->second, salt->second)
                : brimvale::vault::deriveKeyFromPhrase(brimvale::vault::splitOnWhiteSpace(phrase->second),
                                                       salt->second);
        std::string hex(key.size() * 2 + 1, '\0');
        sodium_bin2hex(hex.data(), hex.size(), key.data(), key.size());
        hex.pop_back();
        std::cout << hex << std::endl;
        brimvale::wipe(hex);
        return 0;
    } catch (const std::exception& e) {
        std::cerr << e.what() << std::endl;
        return 1;
    }
}

// The listing needs the table, not an account: a throwaway data directory
// keeps the user's own untouched.
int listCommands(const brimvale::cli::CliOptions& options) {
    if (!options.positional.empty() || !options.flags.empty()) {
        std::cerr << brimvale::cli::usageText();
        return 2;
    }
    QTemporaryDir scratch;
    if (!scratch.isValid()) return printError(Json{{"name", "IoError"}, {"message", "no temporary folder"}});
    brimvale::EngineConfig config;
    config.dataDir = scratch.path().toStdString();
    config.serviceUrl = brimvale::host::serviceBaseUrl().toStdString();
    config.backgroundSync = false;
    brimvale::host::KeychainSecretStore secrets;
    brimvale::Engine engine(config, secrets);
    for (const std::string& name : engine.commands().names())
        std::cout << brimvale::cli::describeCommand(name) << "\n";
    std::cout.flush();
    return 0;
}

} // namespace

int main(int argc, char** argv) {
    QCoreApplication app(argc, argv);
    brimvale::host::applyApplicationIdentity();

    std::vector<std::string> args(argv + 1, argv + argc);
    brimvale::cli::CliOptions options;
    try {
        options = brimvale::cli::parseCliOptions(args);
    } catch (const std::invalid_argument& e) {
        std::cerr << e.what();
        return 2;
    }

    if (options.command == "help") {
        std::cout << brimvale::cli::usageText();
        return 0;
    }
    if (options.command == "derive-key") return deriveKey(options);
    if (options.command == "update") return brimvale::cli::runUpdateCommand(options);
    if (options.command != "invoke" && options.command != "commands") {
        std::cerr << "unknown command " << options.command << "\n" << brimvale::cli::usageText();
        return 2;
    }

    try {
        if (options.command == "commands") return listCommands(options);
        brimvale::EngineConfig config;
        config.dataDir = options.dataDir.value_or(brimvale::host::dataDirectory().toStdString());
        config.serviceUrl = options.serviceUrl.value_or(brimvale::host::serviceBaseUrl().toStdString());
        config.backgroundSync = false; // one command, then exit: `runSync` is there when wanted
        brimvale::host::KeychainSecretStore secrets;
        brimvale::Engine engine(config, secrets);
        return invoke(engine, options);
    } catch (const std::exception& e) {
        return printError(Json{{"name", "Error"}, {"message", e.what()}});
    }
}
