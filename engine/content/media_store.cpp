// SPDX-License-Identifier: MIT
#include "content/media_store.h"

#include "library/file_layer.h"
#include "library/library_location.h"
#include "library/storage_paths.h"
#include "support/errors.h"
#include "support/ids.h"
#include "support/sodium_init.h"

#include <sodium.h>

namespace brimvale::content {

namespace {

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

std::string sha256Hex(std::string_view bytes) {
    ensureSodium();
    unsigned char digest[crypto_hash_sha256_BYTES];
    crypto_hash_sha256(digest, reinterpret_cast<const unsigned char*>(bytes.data()), bytes.size());
    static const char* hex = "0123456789abcdef";
    std::string out;
    out.reserve(sizeof digest * 2);
    for (unsigned char b : digest) {
        out += hex[b >> 4];
        out += hex[b & 0xF];
    }
    return out;
}

std::string saveImageBlob(const std::string& libraryPath, std::string_view bytes, const std::string& ext) {
    if (!validExtension(ext)) throw InvalidArgument("Invalid image ext: " + ext);
    const std::string folder = libraryPath + "/" + library::StoragePaths::media;
    library::ensureDir(folder);
    const std::string name = sha256Hex(bytes) + "." + ext;
    const std::string reference = std::string(library::StoragePaths::media) + "/" + name;
    const std::string path = folder + "/" + name;
    if (library::fsExists(path)) return reference;
    library::fsWriteBytes(path, bytes);
    return reference;
}

std::string localFileUrl(const std::string& absolutePath) {
    // encodeURIComponent: everything but A-Z a-z 0-9 - _ . ! ~ * ' ( ).
    static const char* hex = "0123456789ABCDEF";
    std::string out = "asset://localhost/";
    for (unsigned char c : absolutePath) {
        if ((c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') ||
            std::string_view("-_.!~*'()").find(static_cast<char>(c)) != std::string_view::npos) {
            out += static_cast<char>(c);
        } else {
            out += '%';
            out += hex[c >> 4];
            out += hex[c & 0xF];
        }
    }
    return out;
}

std::string resolveImageUrl(const std::string& reference) {
    for (const char* scheme : {"file:", "http:", "https:", "data:", "blob:"})
        if (startsWith(reference, scheme)) return reference;
    if (!startsWith(reference, "media/")) return reference;
    // A reference from a synced or hand-made document must not reach outside
    // the media folder.
    if (!isPlainFileName(std::string_view(reference).substr(6))) return reference;
    return localFileUrl(library::getCachedLibraryPath() + "/" + reference);
}

} // namespace brimvale::content
