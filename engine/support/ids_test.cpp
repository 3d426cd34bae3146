// SPDX-License-Identifier: MIT
#include "support/ids.h"

#include <gtest/gtest.h>

#include <regex>
#include <set>

namespace brimvale {
namespace {

// Checks the shape and distinctness of 200 fresh ids, then which names pass as one file name.
TEST(Ids, NewIdIsLowercaseVersion4Uuid) {
    const std::regex form("^[0-9a-f]{8}-[0-9a-f]{4}-4[0-9a-f]{3}-[89ab][0-9a-f]{3}-[0-9a-f]{12}$");
    std::set<std::string> seen;
    for (int i = 0; i < 200; ++i) {
        const std::string id = newId();
        EXPECT_TRUE(std::regex_match(id, form)) << id;
        seen.insert(id);
    }
    EXPECT_EQ(seen.size(), 200u);
}

TEST(Ids, PlainFileNamesOnly) {
    for (const char* ok : {"a", "page.json", "..hidden", "a..b", "中文"}) EXPECT_TRUE(isPlainFileName(ok)) << ok;
    for (const char* bad : {"", ".", "..", "a/b", "/etc", "a\\b", "../x"}) EXPECT_FALSE(isPlainFileName(bad)) << bad;
    // The explicit length keeps the NUL inside the view; the bare literal would give just "a",
    // which is accepted.
    EXPECT_FALSE(isPlainFileName(std::string_view("a\0b", 3)));
}

} // namespace
} // namespace brimvale
