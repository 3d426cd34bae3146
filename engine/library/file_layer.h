// SPDX-License-Identifier: MIT
#pragma once

#include "support/file_io.h"

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace brimvale::library {

// How long after a file's last change its times may still equal those of a
// later change: file times come from a coarse clock, and some file systems
// keep only whole seconds. Times older than this vouch for the content.
inline constexpr long long kFileTimesSettleNs = 3'000'000'000LL;

// The only way library code touches the disk. Paths are "/"-separated.
// Missing paths read as absent (null, empty list, nothing removed); every
// other failure throws IoError.

void ensureDir(const std::string& path);                          // with missing parents
std::optional<std::string> fsReadText(const std::string& path);   // nothing when missing
void fsWriteText(const std::string& path, std::string_view text); // atomic; creates the parent
void fsWriteBytes(const std::string& path, std::string_view bytes);
void fsRemove(const std::string& path);     // a file; nothing when missing
void fsRemoveTree(const std::string& path); // a directory and everything in it
// Names (not paths) of files and folders alike, sorted; empty when missing.
std::vector<std::string> fsListFiles(const std::string& directory);
void fsMove(const std::string& from, const std::string& to); // creates the target's parent
bool fsExists(const std::string& path);
// Many files written as fsWriteText writes each, flushed to disk once for
// all of them when committed; nothing replaced before commit().
class FileWriteBatch {
  public:
    void add(const std::string& path, std::string_view text); // creates the parent
    void commit();

  private:
    files::AtomicWriteBatch m_batch;
};

// The text before the last "/"; the path itself when it has none after its
// first character.
std::string parentDir(const std::string& path);

} // namespace brimvale::library
