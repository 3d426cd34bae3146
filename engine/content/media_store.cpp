// SPDX-License-Identifier: MIT
#include "content/media_store.h"

#include "library/file_layer.h"
#include "library/library_location.h"
#include "library/storage_paths.h"
#include "support/errors.h"
#include "support/http_client.h"
#include "support/ids.h"

namespace brimvale::content {

namespace {

// Turns image bytes into files named by their content, and turns stored references back into
// addresses a view can load. Saving checks the extension before touching the disk, so a refused
// one leaves no folder behind. Saving takes the library path as an argument while resolving uses
// the cached one, so both must mean the same library for a saved image to show.
bool validExtension(const std::string& ext) {
    if (ext.size() < 2 || ext.size() > 5) return false;
    for (char c : ext)
        if (!((c >= 'a' && c <= 'z') || (c >= '0' && c <= '9'))) return false;
    return true;
}

bool startsWith(const std::string& text, std::string_view prefix) {
    return text.rfind(prefix, 0) == 0;
}

} // namespace

std::string saveImageBlob(const std::string& libraryPath, std::string_view bytes, const std::string& ext) {
    if (!validExtension(ext)) throw InvalidArgument("Invalid image ext: " + ext);
    const std::string folder = libraryPath + "/" + library::StoragePaths::media;
    library::ensureDir(folder);
    const std::string name = sha256Hex(bytes) + "." + ext;
    const std::string reference = std::string(library::StoragePaths::media) + "/" + name;
    const std::string path = folder + "/" + name;
    // The name is the hash of the bytes, so a file already there stands for the same content and
    // the write can be skipped.
    if (library::fsExists(path)) return reference;
    library::fsWriteBytes(path, bytes);
    return reference;
}

std::string localFileUrl(const std::string& absolutePath) {
    // As encodeURIComponent writes it, so the page and the host agree.
    return "asset://localhost/" + http::percentEncode(absolutePath, "!*'()");
}

std::string resolveImageUrl(const std::string& reference) {
    for (const char* scheme : {"file:", "http:", "https:", "data:", "blob:"})
        if (startsWith(reference, scheme)) return reference;
    // A value such as "images/a.png" is neither a listed scheme nor a media reference, so it goes
    // back as it came.
    if (!startsWith(reference, "media/")) return reference;
    // A reference from a synced or hand-made document must not reach outside
    // the media folder.
    if (!isPlainFileName(std::string_view(reference).substr(6))) return reference;
    return localFileUrl(library::getCachedLibraryPath() + "/" + reference);
}

} // namespace brimvale::content
