// SPDX-License-Identifier: MIT
#include "update_command.h"

#include "app_config.h"

#include "support/errors.h"
#include "support/json_text.h"
#include "update/updater.h"

#include <iostream>

namespace brimvale::cli {

namespace {

int fail(const std::string& name, const std::string& message) {
    std::cout << json::toText(json::Json{{"name", name}, {"message", message}}) << std::endl;
    return 1;
}

} // namespace

int runUpdateCommand(const CliOptions& options) {
    const std::string action = options.positional.empty() ? std::string() : options.positional[0];
    const auto root = options.flags.find("--root");
    const bool known =
        options.positional.size() == 1 &&
        ((action == "check" && options.flags.empty()) ||
         (action == "install" && options.flags.size() == (root == options.flags.end() ? 0u : 1u)));
    if (!known) {
        std::cerr << "usage: brimvale-cli [--service-url URL] update check\n"
                     "       brimvale-cli [--service-url URL] update install [--root DIR]\n";
        return 2;
    }
    try {
        update::UpdateSettings settings;
        settings.endpoint =
            update::endpointFor(options.serviceUrl.value_or(host::serviceBaseUrl().toStdString()));
        settings.currentVersion = host::AppConfig::version().toStdString();
        settings.publicKey = host::updatePublicKey().toStdString();
        settings.layout = update::defaultLayout(
            host::AppConfig::applicationId().toStdString(), host::AppConfig::productName().toStdString(),
            root == options.flags.end() ? std::nullopt : std::optional<std::string>(root->second));

        const auto offer =
            update::checkForUpdate(settings.endpoint, settings.platform, settings.currentVersion, {});
        if (action == "check") {
            if (offer) std::cout << json::toText(offer->toJson()) << std::endl;
            return 0;
        }
        if (!offer) {
            std::cerr << "no update is offered; " << settings.currentVersion << " is the newest" << std::endl;
            return 0;
        }
        std::uint64_t total = 0, received = 0;
        int shown = -1;
        update::DownloadEvents events{
            [&](std::optional<std::uint64_t> length) { total = length.value_or(0); },
            [&](std::uint64_t chunk) {
                received += chunk;
                const int percent = total ? static_cast<int>(received * 100 / total) : -1;
                if (percent != shown && percent >= 0) {
                    shown = percent;
                    std::cerr << "\rdownloading " << offer->version << ": " << percent << "%" << std::flush;
                }
            },
            [&] {
                std::cerr << "\rdownloaded " << offer->version << " (" << received << " bytes)" << std::endl;
            },
            {}};
        update::downloadAndInstall(settings, *offer, update::Activation::Now, events);
        std::cout << json::toText(json::Json{{"installed", offer->version},
                                             {"root", settings.layout.root},
                                             {"launcher", settings.layout.launcherPath}})
                  << std::endl;
        return 0;
    } catch (const Error& e) {
        return fail(e.name(), e.what());
    } catch (const std::exception& e) {
        return fail("Error", e.what());
    }
}

} // namespace brimvale::cli
