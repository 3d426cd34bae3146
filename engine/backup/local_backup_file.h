// SPDX-License-Identifier: MIT
#pragma once

#include "support/errors.h"
#include "support/json_text.h"

#include <string>

namespace brimvale::backup {

// Every refusal of a backup file's form, and an empty password.
class LocalBackupFormatError : public Error {
  public:
    explicit LocalBackupFormatError(const std::string& message) : Error("LocalBackupFormatError", message) {}
};

// A wrong password and a damaged encrypted.bin look the same.
class LocalBackupDecryptError : public Error {
  public:
    LocalBackupDecryptError()
        : Error("LocalBackupDecryptError", "解密失败:本地备份密码不正确,或文件已损坏") {}
};

// Encrypts the inner archive at innerPath under a key derived from the
// password and writes the backup file (encrypted.bin, then metadata.json)
// to outPath. Works through temporary files beside outPath, so memory stays
// flat and outPath is either the finished file or untouched.
void sealLocalBackup(const std::string& innerPath, const std::string& outPath, const std::string& password,
                     const std::string& libraryId, const std::string& userId, const std::string& platform);

struct OpenedBackup {
    std::string libraryId;
    json::Json metadata;
};

// Checks the backup file at path step by step (each refusal with its own
// message, all before any key derivation), then decrypts encrypted.bin into
// innerOutPath. innerOutPath holds the inner archive only when this returns;
// on any failure it is removed.
OpenedBackup openLocalBackup(const std::string& path, const std::string& password,
                             const std::string& innerOutPath);

} // namespace brimvale::backup
