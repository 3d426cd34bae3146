// SPDX-License-Identifier: MIT
#pragma once

#include "update/bundle_download.h"
#include "update/installer.h"
#include "update/update_offer.h"

#include <cstdint>
#include <string>

namespace brimvale::update {

// The update path "/api/updates/{{target}}/{{arch}}/{{current_version}}"
// after the service base URL.
std::string endpointFor(const std::string& serviceBaseUrl);

struct UpdateSettings {
    std::string endpoint;
    std::string currentVersion;
    std::string publicKey; // the configured minisign key text; empty: nothing is installed
    Platform platform = currentPlatform();
    InstallLayout layout;
    std::uint64_t maxDownloadBytes = std::uint64_t{1} << 30;
};

enum class Activation { Now, Later };

// Downloads the offer's bundle into staging/, checks its signature against the
// configured key and places it as versions/<version>; with Activation::Now it
// becomes `current` too. One install at a time. On any failure the installed
// version is untouched and the download and partial files are gone; the error
// (Error "UpdateError", NetworkError, IoError) says why.
void downloadAndInstall(const UpdateSettings& settings, const Offer& offer, Activation activation,
                        const DownloadEvents& events = {});

// Makes a version placed earlier (Activation::Later) `current`.
void activatePlaced(const UpdateSettings& settings, const std::string& version);

} // namespace brimvale::update
