// SPDX-License-Identifier: MIT
#pragma once

#include "library/library_context.h"

#include <functional>
#include <string>
#include <vector>

namespace brimvale::drills {

// A small library with something for every write path: live entries (two in
// a group), one in the recycle bin, a merge to split, a pending relation;
// and, at backupFile, a backup of it to import.
void buildFixture(const library::LibraryContext& library, const std::string& backupFile);

struct DrillOperation {
    std::string name;
    std::function<void(const library::LibraryContext&)> run;
};

// Every write path, each acting on the fixture.
std::vector<DrillOperation> fixtureOperations(const std::string& backupFile);

inline constexpr const char* kFixturePassword = "drill-password";

} // namespace brimvale::drills
