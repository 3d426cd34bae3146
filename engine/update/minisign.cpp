// SPDX-License-Identifier: MIT
#include "update/minisign.h"

#include "support/base64.h"
#include "support/errors.h"
#include "support/sodium_init.h"

#include <sodium.h>

#include <cstdio>
#include <memory>
#include <optional>
#include <vector>

namespace brimvale::update {
namespace {

// Checks a downloaded file against a minisign signature with libsodium. A configured text is first
// parsed into a key id and a key; verifyFile then decodes the signature file, matches the key id,
// checks the signature over the file or its hash, and last the global signature that covers the
// trusted comment. Malformed input and mismatches end in refuse as an "UpdateError", while read
// failures throw IoError. verifyFile returns no result, so returning normally is the only sign
// that the file passed.
constexpr size_t kSignatureLineBytes = 2 + 8 + crypto_sign_BYTES;
// 2 + 8 + 32 = 42 bytes: algorithm letters, key id, key. In base64 that is 56 characters without
// padding.
constexpr size_t kKeyLineBytes = 2 + 8 + crypto_sign_PUBLICKEYBYTES;
// The plain algorithm signs the whole file in memory.
constexpr long kPlainSignatureLimit = 1L << 30;

// The callers rely on this not returning: the lines after a failed check dereference the value
// that was checked.
[[noreturn]] void refuse(const std::string& message) {
    throw Error("UpdateError", message);
}

// Empty lines in the middle are kept, so callers can address lines by position. "a\r\nb\n" gives
// "a" and "b", with no empty line for the final newline.
std::vector<std::string> lines(const std::string& text) {
    std::vector<std::string> out;
    size_t pos = 0;
    while (pos < text.size()) {
        size_t end = text.find('\n', pos);
        if (end == std::string::npos) end = text.size();
        std::string line = text.substr(pos, end - pos);
        if (!line.empty() && line.back() == '\r') line.pop_back();
        out.push_back(std::move(line));
        pos = end + 1;
    }
    return out;
}

// unique_ptr skips the deleter for a null pointer, so a failed fopen never reaches fclose.
struct FileCloser {
    void operator()(std::FILE* f) const { std::fclose(f); }
};
using File = std::unique_ptr<std::FILE, FileCloser>;

File openForReading(const std::string& path) {
    File file(std::fopen(path.c_str(), "rb"));
    if (!file) throw IoError("cannot read the downloaded update " + path);
    return file;
}

// A plain signature covers the file's own bytes, and libsodium's detached check wants them in one
// buffer.
std::vector<std::uint8_t> readWhole(const std::string& path) {
    File file = openForReading(path);
    std::vector<std::uint8_t> bytes;
    std::uint8_t buffer[65536];
    size_t n;
    while ((n = std::fread(buffer, 1, sizeof buffer, file.get())) > 0) {
        // Tested before the insert, so the vector never holds more than 1 GiB; a file of exactly
        // that size still passes.
        if (bytes.size() + n > static_cast<size_t>(kPlainSignatureLimit))
            refuse("the update is too large for its signature algorithm");
        bytes.insert(bytes.end(), buffer, buffer + n);
    }
    // fread returns 0 both at the end and on failure; without this test a partly read file would
    // pass as a whole one.
    if (std::ferror(file.get())) throw IoError("cannot read the downloaded update " + path);
    return bytes;
}

// Hashes in 64 KiB blocks, so memory use does not grow with the file. No key is given, and the
// digest is 64 bytes long.
std::array<std::uint8_t, crypto_generichash_BYTES_MAX> blake2b512(const std::string& path) {
    File file = openForReading(path);
    crypto_generichash_state state;
    crypto_generichash_init(&state, nullptr, 0, crypto_generichash_BYTES_MAX);
    std::uint8_t buffer[65536];
    size_t n;
    while ((n = std::fread(buffer, 1, sizeof buffer, file.get())) > 0)
        crypto_generichash_update(&state, buffer, n);
    if (std::ferror(file.get())) throw IoError("cannot read the downloaded update " + path);
    std::array<std::uint8_t, crypto_generichash_BYTES_MAX> hash{};
    crypto_generichash_final(&state, hash.data(), hash.size());
    return hash;
}

// Walks from the last byte to the first: the bytes 01 02 03 04 05 06 07 08 give
// "0807060504030201".
std::string keyIdHex(const std::uint8_t* id) {
    // minisign prints the little-endian id as one 64-bit number.
    static const char* digits = "0123456789ABCDEF";
    std::string hex;
    for (int i = 7; i >= 0; --i) {
        hex += digits[id[i] >> 4];
        hex += digits[id[i] & 15];
    }
    return hex;
}

} // namespace

PublicKey parsePublicKey(const std::string& configured) {
    std::string text = configured;
    while (!text.empty() && (text.back() == '\n' || text.back() == '\r' || text.back() == ' '))
        text.pop_back();
    std::string keyLine = text;
    // A bare key line is valid base64 too, so a successful decode does not settle which form was
    // given; the comment prefix does.
    if (const auto whole = base64::decode(text)) {
        const std::string file(whole->begin(), whole->end());
        if (file.rfind("untrusted comment:", 0) == 0) {
            const auto fileLines = lines(file);
            if (fileLines.size() < 2) refuse("the update public key has no key line");
            keyLine = fileLines[1];
        }
    }
    const auto raw = base64::decode(keyLine);
    // The length is compared before the bytes are indexed, and it also guarantees that the copies
    // below fit their arrays.
    if (!raw || raw->size() != kKeyLineBytes || (*raw)[0] != 'E' || (*raw)[1] != 'd')
        refuse("the update public key is not a minisign Ed25519 key");
    PublicKey key;
    std::copy(raw->begin() + 2, raw->begin() + 10, key.keyId.begin());
    std::copy(raw->begin() + 10, raw->end(), key.key.begin());
    return key;
}

void verifyFile(const PublicKey& publicKey, const std::string& signatureBase64, const std::string& path) {
    ensureSodium();
    std::string text = signatureBase64;
    while (!text.empty() && (text.back() == '\n' || text.back() == '\r' || text.back() == ' '))
        text.pop_back();
    const auto file = base64::decode(text);
    if (!file) refuse("the update signature is not valid base64");
    const auto sigLines = lines(std::string(file->begin(), file->end()));
    // The order is fixed: untrusted comment, signature, trusted comment, global signature. Further
    // lines are ignored.
    if (sigLines.size() < 4 || sigLines[0].rfind("untrusted comment:", 0) != 0 ||
        sigLines[2].rfind("trusted comment: ", 0) != 0)
        refuse("the update signature is not a minisign signature file");
    const auto signature = base64::decode(sigLines[1]);
    const auto globalSignature = base64::decode(sigLines[3]);
    if (!signature || signature->size() != kSignatureLineBytes || !globalSignature ||
        globalSignature->size() != crypto_sign_BYTES)
        refuse("the update signature cannot be decoded");

    const std::uint8_t* sig = signature->data();
    const bool prehashed = sig[0] == 'E' && sig[1] == 'D';
    if (!prehashed && !(sig[0] == 'E' && sig[1] == 'd'))
        refuse("the update signature uses an unknown algorithm");
    // A matching id proves nothing by itself; it only allows a clearer message than a failed
    // signature would give.
    if (!std::equal(publicKey.keyId.begin(), publicKey.keyId.end(), sig + 2))
        refuse("the update was signed with another key (" + keyIdHex(sig + 2) + ", expected " +
               keyIdHex(publicKey.keyId.data()) + ")");

    bool valid;
    if (prehashed) {
        const auto hash = blake2b512(path);
        // The 64 signature bytes start at offset 10, after two algorithm bytes and eight id bytes.
        valid = crypto_sign_verify_detached(sig + 10, hash.data(), hash.size(), publicKey.key.data()) == 0;
    } else {
        const auto bytes = readWhole(path);
        valid = crypto_sign_verify_detached(sig + 10, bytes.data(), bytes.size(), publicKey.key.data()) == 0;
    }
    if (!valid) refuse("the update's signature does not match the download; it was not installed");

    const std::string trusted = sigLines[2].substr(std::string("trusted comment: ").size());
    // The global signature covers the 64 signature bytes followed by the comment text without its
    // prefix. This ties the comment to this one signature, so it cannot be moved to another.
    std::vector<std::uint8_t> signedComment(sig + 10, sig + 10 + crypto_sign_BYTES);
    signedComment.insert(signedComment.end(), trusted.begin(), trusted.end());
    if (crypto_sign_verify_detached(globalSignature->data(), signedComment.data(), signedComment.size(),
                                    publicKey.key.data()) != 0)
        refuse("the update signature's trusted comment has been altered; it was not installed");
}

} // namespace brimvale::update
