// SPDX-License-Identifier: MIT
#pragma once

#include <optional>
#include <string>

namespace brimvale::sync {

// What the files sync reads look like from outside: the name, size, times,
// inode and device of every file in pages/, trash/ and media/, and of
// groups.json and tombstones.json, as one digest. The same digest later
// means no such file was added, removed, replaced or written since, as far
// as the file system can tell; a sync that pulled nothing can then skip
// reading the library. Nothing when a file changed so recently that a later
// write in the same clock tick could leave its times as they are.
std::optional<std::string> libraryStamp(const std::string& libraryPath);

// For tests: moves the clock the settling is measured against.
void shiftLibraryStampClockForTests(long long nanoseconds);

} // namespace brimvale::sync
