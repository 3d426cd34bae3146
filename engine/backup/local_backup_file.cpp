// SPDX-License-Identifier: MIT
#include "backup/local_backup_file.h"

#include "backup/stream_aead.h"
#include "backup/temp_file.h"
#include "backup/zip_file.h"
#include "support/base64.h"
#include "support/ids.h"
#include "support/secret_bytes.h"
#include "support/timestamp.h"
#include "vault/key_derivation.h"

#include <sodium.h>
#include <sys/stat.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <memory>

namespace brimvale::backup {

using json::Json;

namespace {

// Writes and opens the password-protected backup file, a zip holding encrypted.bin and a readable
// metadata.json. Sealing derives a key from the password and a random salt, streams the inner
// archive through StreamAead into a temporary file, appends the tag, and then packs that file with
// the values needed to open it. Opening checks the metadata first, derives the same key and
// streams the other way into a temporary file that is kept only if the tag matches. Both
// directions must agree on the salt, the nonce and the associated data, or the tag check fails.
constexpr const char* kFormat = "brimvale-local-backup";
constexpr int kFormatVersion = 2;
// StreamAead accepts a piece that ends inside a 64-byte block only as the last one. 1 << 20 is
// 16384 x 64, so full pieces always end on a block boundary.
constexpr size_t kPieceBytes = 1 << 20; // a multiple of the 64-byte cipher block
// Caps what is read into memory for metadata.json, whose size is set by whoever made the file.
constexpr std::uint64_t kMaxMetadataBytes = 1 << 20;

// The result of fclose is dropped, so a late write error would go unnoticed here. That is why both
// writers call fflush and check it before the handle closes.
struct FileCloser {
    void operator()(std::FILE* file) const { std::fclose(file); }
};
using FilePtr = std::unique_ptr<std::FILE, FileCloser>;

FilePtr openFile(const std::string& path, const char* mode) {
    FilePtr file(std::fopen(path.c_str(), mode));
    if (!file) throw IoError("cannot open " + path);
    return file;
}

void writeAll(std::FILE* file, const std::uint8_t* data, size_t size, const std::string& path) {
    if (size && std::fwrite(data, 1, size, file) != size) throw IoError("cannot write " + path);
}

// Bound into the tag but not encrypted: user "user-1" and library "lib" give "user-1:lib". If
// either id is edited in metadata.json, opening builds a different string and the tag no longer
// matches.
std::string associatedData(const std::string& userId, const std::string& libraryId) {
    return userId + ":" + libraryId;
}

} // namespace

void sealLocalBackup(const std::string& innerPath, const std::string& outPath, const std::string& password,
                     const std::string& libraryId, const std::string& userId, const std::string& platform) {
    if (password.empty()) throw LocalBackupFormatError("本地备份密码不能为空");
    // Salt and nonce are drawn anew for each file, so sealing the same archive twice with one
    // password gives different keys and different bytes.
    std::vector<std::uint8_t> salt(16);
    randombytes_buf(salt.data(), salt.size());
    SecretBytes key = vault::deriveKeyWithSalt(password, salt);
    std::array<std::uint8_t, kAeadNonceBytes> nonce{};
    randombytes_buf(nonce.data(), nonce.size());

    // Sits beside outPath under a fresh id, and is removed when this function ends, whether by
    // return or by exception.
    TempFile encrypted(outPath + ".enc-" + newId() + ".tmp");
    {
        // The block closes both files before the outer archive reads the encrypted one by its
        // path.
        StreamAead cipher(StreamAead::Direction::Seal,
                          std::span<const std::uint8_t, kAeadKeyBytes>(key.data(), 32), nonce,
                          associatedData(userId, libraryId));
        key = SecretBytes(); // the cipher holds its own copy, wiped with it
        FilePtr in = openFile(innerPath, "rb");
        FilePtr out = openFile(encrypted.path(), "wb");
        std::vector<std::uint8_t> buffer(kPieceBytes);
        for (;;) {
            const size_t got = std::fread(buffer.data(), 1, buffer.size(), in.get());
            // Reached when the archive's length is an exact multiple of the buffer, since the last
            // full piece does not reveal the end.
            if (got == 0) break;
            // Encrypts in place; input and output are the same span.
            cipher.update({buffer.data(), got}, {buffer.data(), got});
            writeAll(out.get(), buffer.data(), got, encrypted.path());
            // A short read is the last piece. It may end inside a cipher block, after which
            // another update would throw.
            if (got < buffer.size()) break;
        }
        // fread stops short both at the end and on an error. Without this check a half-read
        // archive would be given a valid tag and pass as complete.
        if (std::ferror(in.get())) throw IoError("cannot read " + innerPath);
        const auto tag = cipher.finishSeal();
        // The tag follows the ciphertext directly, so encrypted.bin is exactly 16 bytes longer
        // than the inner archive. openLocalBackup relies on this to find it.
        writeAll(out.get(), tag.data(), tag.size(), encrypted.path());
        if (std::fflush(out.get()) != 0) throw IoError("cannot write " + encrypted.path());
    }

    Json metadata = Json::object();
    metadata["format"] = kFormat;
    metadata["formatVersion"] = kFormatVersion;
    metadata["platform"] = platform;
    metadata["createdAt"] = timestamp::now();
    metadata["cipher"] = "chacha20-poly1305";
    metadata["kdf"] = "argon2id";
    // Written as a description only: openLocalBackup does not read these values back, and both
    // sides derive the key from password and salt alone. Changing a number here does not change
    // the derivation.
    metadata["kdfParams"] =
        Json{{"memoryKb", 65536}, {"iterations", 3}, {"parallelism", 1}, {"keyBytes", 32}};
    metadata["salt"] = base64::encode(salt);
    metadata["nonce"] = base64::encode(nonce.data(), nonce.size());
    metadata["libraryId"] = libraryId;
    metadata["userId"] = userId;
    metadata["innerSchemaVersion"] = 2;

    ZipFileWriter outer(outPath);
    outer.addFile("encrypted.bin", encrypted.path());
    outer.addText("metadata.json", json::toText(metadata));
    outer.finish();
}

// The order of checks decides which message a file gets: zip form, metadata present and parseable,
// earlier scheme, format and version, encrypted.bin, required fields. From the decoding of salt
// and nonce on, a bad file is reported as a decrypt error.
OpenedBackup openLocalBackup(const std::string& path, const std::string& password,
                             const std::string& innerOutPath) {
    if (password.empty()) throw LocalBackupFormatError("请输入本地备份密码");
    auto zip = ZipFileReader::open(path);
    if (!zip) throw LocalBackupFormatError("文件不是有效的 zip 压缩包,不是 Brimvale 本地备份文件");
    const auto metadataIndex = zip->find("metadata.json");
    if (!metadataIndex) {
        if (zip->find("backup-manifest.json"))
            throw LocalBackupFormatError(
                "这是旧版本导出的明文备份(未加密),新版本只支持加密的本地备份文件;请用旧版本应用导入");
        throw LocalBackupFormatError("不是 Brimvale 本地备份文件(缺少 metadata.json)");
    }
    std::optional<Json> metadata;
    // A read failure is swallowed and leaves metadata empty, so an unreadable entry and one that
    // is not JSON share the message below.
    try {
        metadata = json::parse(zip->read(*metadataIndex, kMaxMetadataBytes));
    } catch (const IoError&) {
    }
    if (!metadata) throw LocalBackupFormatError("备份文件的 metadata.json 损坏,无法解析");
    // Valid JSON of another kind, such as [1], becomes an empty object. The lookups below then
    // work and the file is refused as an unrecognised version.
    if (!metadata->is_object()) metadata = Json::object();
    // Returns a pointer into metadata, or null when the key is absent, so metadata must not be
    // modified while these pointers are in use.
    const auto field = [&](const char* name) -> const Json* {
        const auto it = metadata->find(name);
        return it == metadata->end() ? nullptr : &*it;
    };
    // Tested ahead of format and version so that such a file gets its own advice, whatever its
    // other fields say.
    if (const Json* wrapped = field("wrappedMK"); wrapped && wrapped->is_string())
        throw LocalBackupFormatError(
            "这是旧版本 App 导出的备份文件(加密方案已更新),请用旧版本导入,或在新版本重新导出");
    const Json* format = field("format");
    const Json* version = field("formatVersion");
    // Compared as a double, so 2 and 2.0 both pass while 3 and the text "2" are refused.
    if (!format || *format != kFormat || !version || !version->is_number() ||
        version->get<double>() != kFormatVersion)
        throw LocalBackupFormatError("无法识别的备份文件版本(可能由更新版本的 App 导出)");
    const auto encryptedIndex = zip->find("encrypted.bin");
    if (!encryptedIndex) throw LocalBackupFormatError("备份文件缺少 encrypted.bin,文件可能已损坏");
    const Json* libraryId = field("libraryId");
    const Json* salt = field("salt");
    const Json* nonce = field("nonce");
    // The type is tested before get_ref, which needs a string. Only presence and type of salt and
    // nonce are judged here; their content is checked after decoding.
    if (!libraryId || !libraryId->is_string() || libraryId->get_ref<const std::string&>().empty() || !salt ||
        !salt->is_string() || !nonce || !nonce->is_string())
        throw LocalBackupFormatError("备份文件的 metadata.json 缺少必要字段,文件可能已损坏");
    const Json* userIdField = field("userId");
    // A missing or non-text userId falls back to "local". It goes into the associated data, so the
    // file opens only if it was sealed with that same id.
    const std::string userId =
        userIdField && userIdField->is_string() ? userIdField->get<std::string>() : "local";
    const std::string id = libraryId->get<std::string>();

    const auto saltBytes = base64::decode(salt->get<std::string>());
    const auto nonceBytes = base64::decode(nonce->get<std::string>());
    const std::uint64_t size = zip->entries()[*encryptedIndex].size;
    // The size test also protects the subtraction below: with an entry of 10 bytes, size - 16
    // would wrap round to a huge unsigned number.
    if (!saltBytes || saltBytes->size() != 16 || !nonceBytes || nonceBytes->size() != kAeadNonceBytes ||
        size < kAeadTagBytes)
        throw LocalBackupDecryptError();
    SecretBytes key;
    try {
        key = vault::deriveKeyWithSalt(password, *saltBytes);
    } catch (const Error&) {
        throw LocalBackupDecryptError();
    }

    // Removes the decrypted archive on every path out of this function until keep is called.
    TempFile inner(innerOutPath);
    {
        StreamAead cipher(StreamAead::Direction::Open,
                          std::span<const std::uint8_t, kAeadKeyBytes>(key.data(), 32),
                          std::span<const std::uint8_t, kAeadNonceBytes>(nonceBytes->data(), kAeadNonceBytes),
                          associatedData(userId, id));
        key = SecretBytes();
        FilePtr out = openFile(inner.path(), "wb");
        ::chmod(inner.path().c_str(), 0600);
        const std::uint64_t messageBytes = size - kAeadTagBytes;
        std::uint64_t done = 0;
        std::array<std::uint8_t, kAeadTagBytes> tag{};
        size_t tagFilled = 0;
        std::vector<std::uint8_t> plain(kPieceBytes);
        try {
            zip->stream(*encryptedIndex, kPieceBytes, [&](std::span<const std::uint8_t> piece) {
                // The last 16 bytes are the tag, wherever the piece boundary falls.
                const size_t body =
                    static_cast<size_t>(std::min<std::uint64_t>(piece.size(), messageBytes - done));
                // Suppose the entry has 1,048,584 bytes, so messageBytes is 1,048,568. A first
                // piece of 1,048,576 gives that many body bytes and 8 tag bytes; the next piece of
                // 8 has body 0 and completes the tag.
                if (body) {
                    cipher.update(piece.first(body), {plain.data(), body});
                    try {
                        writeAll(out.get(), plain.data(), body, inner.path());
                    } catch (const IoError& e) {
                        // Changes the type on purpose: the outer catch turns IoError into a
                        // decrypt error, which would blame the file for a failed write.
                        throw Error("IoError", e.what()); // a full disk, not a damaged file
                    }
                    done += body;
                }
                for (size_t i = body; i < piece.size(); ++i) {
                    // More than 16 bytes after the message means the entry is longer than its
                    // recorded size.
                    if (tagFilled == tag.size()) throw LocalBackupDecryptError();
                    tag[tagFilled++] = piece[i];
                }
            });
        } catch (const IoError&) {
            // A damaged entry reads like a damaged file.
            throw LocalBackupDecryptError();
        }
        sodium_memzero(plain.data(), plain.size());
        // The plaintext is already on disk by now but not yet proven. Only a complete message with
        // a matching tag gets past this line; otherwise the temporary file is dropped.
        if (done != messageBytes || tagFilled != tag.size() || !cipher.finishOpen(tag))
            throw LocalBackupDecryptError();
        if (std::fflush(out.get()) != 0) throw IoError("cannot write " + inner.path());
    }
    // Comes last, after the tag check and the flush and with the file closed, so innerOutPath
    // survives only a full success.
    inner.keep();
    return {id, *metadata};
}

} // namespace brimvale::backup
