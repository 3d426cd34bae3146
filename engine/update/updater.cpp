// SPDX-License-Identifier: MIT
#include "update/updater.h"

#include "support/errors.h"
#include "support/log.h"
#include "update/minisign.h"

#include <unistd.h>

namespace brimvale::update {

namespace {

// The download, removed on every path out.
struct StagedFile {
    std::string path;
    // The result of unlink is ignored: when a download fails before creating the file, there is
    // nothing to remove.
    ~StagedFile() { ::unlink(path.c_str()); }
};

} // namespace

// Every trailing slash goes, so a base ending in "host//" joins with just one; an empty base gives
// the bare path.
std::string endpointFor(const std::string& serviceBaseUrl) {
    std::string base = serviceBaseUrl;
    while (!base.empty() && base.back() == '/')
        base.pop_back();
    return base + "/api/updates/{{target}}/{{arch}}/{{current_version}}";
}

void downloadAndInstall(const UpdateSettings& settings, const Offer& offer, Activation activation,
                        const DownloadEvents& events) {
    if (settings.publicKey.empty())
        throw Error("UpdateError", "no update signing key is configured; updates cannot be installed");
    // The key and the version text are checked before the lock and the download, so bad input
    // fails without touching disk or network.
    const PublicKey key = parsePublicKey(settings.publicKey);
    if (!isPlainVersion(offer.version))
        throw Error("UpdateError", "the update's version \"" + offer.version + "\" is not a plain version");

    // Declared before the bundle, so it is destroyed after it: the staged file is unlinked while
    // the lock is still held.
    InstallLock lock(settings.layout);
    StagedFile bundle{stagingPath(settings.layout, ".tar.gz")};
    downloadBundle(offer.url, bundle.path, settings.maxDownloadBytes, events);
    // Must come before placeVersion, which would otherwise unpack a bundle whose signature was not
    // checked.
    verifyFile(key, offer.signature, bundle.path);
    placeVersion(settings.layout, offer.version, bundle.path);
    if (activation == Activation::Now)
        activateVersion(settings.layout, offer.version);
    else
        log::line("[update]",
                  "version " + offer.version + " is ready; it is installed when the program quits");
}

void activatePlaced(const UpdateSettings& settings, const std::string& version) {
    InstallLock lock(settings.layout);
    activateVersion(settings.layout, version);
}

} // namespace brimvale::update
