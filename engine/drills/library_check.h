// SPDX-License-Identifier: MIT
#pragma once

#include <map>
#include <string>
#include <vector>

namespace brimvale::drills {

// Every file and folder under root by relative path ("<dir>" for folders).
std::map<std::string, std::string> snapshotTree(const std::string& root);

// What must hold in a library at rest: each record file parses as an object
// named by its id, no id is both live and in the recycle bin, no leftover
// of an interrupted write remains or is listed as an entry, and the
// manifest's counters match the folders. The problems found; none is good.
std::vector<std::string> checkLibrary(const std::string& libraryPath);

} // namespace brimvale::drills
