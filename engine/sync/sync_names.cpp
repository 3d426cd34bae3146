// SPDX-License-Identifier: MIT
#include "sync/sync_names.h"

namespace brimvale::sync {
namespace {

bool isLowerHex(char c) {
    return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f');
}

// Empty text is refused, so both parts of an older id need at least one digit. Up to 20 digits
// pass, and no value is computed, so nothing can overflow.
bool allDigits(std::string_view text) {
    if (text.empty() || text.size() > 20) return false;
    for (char c : text)
        if (c < '0' || c > '9') return false;
    return true;
}

bool isUuid(std::string_view id) {
    if (id.size() != 36) return false;
    for (size_t i = 0; i < id.size(); ++i) {
        const bool dash = i == 8 || i == 13 || i == 18 || i == 23;
        if (dash ? id[i] != '-' : !isLowerHex(id[i])) return false;
    }
    return true;
}

// The split is at the first dash after "id-", and a further dash fails the digit check:
// "id-1700-3" passes, "id-1-2-3" does not. substr(3) is in range because the prefix has matched.
bool isLegacyId(std::string_view id) {
    if (id.substr(0, 3) != "id-") return false;
    const std::string_view rest = id.substr(3);
    const size_t dash = rest.find('-');
    if (dash == std::string_view::npos) return false;
    return allDigits(rest.substr(0, dash)) && allDigits(rest.substr(dash + 1));
}

} // namespace

bool isRecordId(std::string_view id) {
    return isUuid(id) || isLegacyId(id);
}

bool isMediaHash(std::string_view hash) {
    if (hash.size() != 64) return false;
    for (char c : hash)
        if (!isLowerHex(c)) return false;
    return true;
}

std::optional<std::string> mediaHashOfFileName(std::string_view name) {
    // 64 hash characters, the dot and 2 to 5 more give 67 to 70, so a hash with ".webp" has 69.
    // The size is tested first to keep name[64] in range.
    if (name.size() < 67 || name.size() > 70 || name[64] != '.') return std::nullopt;
    const std::string_view hash = name.substr(0, 64);
    const std::string_view ext = name.substr(65);
    if (!isMediaHash(hash) || ext.size() < 2 || ext.size() > 5) return std::nullopt;
    for (char c : ext)
        if (!((c >= 'a' && c <= 'z') || (c >= '0' && c <= '9'))) return std::nullopt;
    return std::string(hash);
}

std::string mediaExtensionOf(std::string_view bytes) {
    // The cast to unsigned matters: with a signed char, 0x89 would compare as negative and not
    // match. Each test checks the size before it reads an index.
    const auto at = [&bytes](size_t i) { return static_cast<unsigned char>(bytes[i]); };
    if (bytes.size() >= 8 && at(0) == 0x89 && at(1) == 0x50) return "png";
    if (bytes.size() >= 3 && at(0) == 0xFF && at(1) == 0xD8) return "jpg";
    if (bytes.size() >= 6 && at(0) == 0x47 && at(1) == 0x49) return "gif";
    if (bytes.size() >= 12 && at(0) == 0x52 && at(1) == 0x49 && at(8) == 0x57 && at(9) == 0x45) return "webp";
    if (bytes.size() >= 2 && at(0) == 0x42 && at(1) == 0x4D) return "bmp";
    return "bin";
}

} // namespace brimvale::sync
