// SPDX-License-Identifier: MIT
#include "library/slug.h"

#include "library/file_layer.h"
#include "testing/temp_dir.h"

#include <gtest/gtest.h>

namespace brimvale::library {
namespace {

// Checks slugify against a table of titles, and uniqueSlug against record files written into a
// temporary directory. The titles cover empty results, kept edge dashes, non-Latin letters and
// digits, and the length limit. The records are all written before the first look-up, so the three
// look-ups see the same library.
TEST(Slugify, FollowsTheTitleRules) {
    const std::string cjk80 = [] {
        std::string s;
        // 85 characters of three bytes but one UTF-16 unit each: the expected 80 show that the
        // limit counts units, not bytes.
        for (int i = 0; i < 85; ++i)
            s += "机";
        return s;
    }();
    std::string cjkCut;
    for (int i = 0; i < 80; ++i)
        cjkCut += "机";
    const struct {
        std::string title;
        std::string slug;
    } cases[] = {
        {"Hello, World!", "hello-world"},
        {"!!!", "untitled"},
        {"", "untitled"},
        {"   ", "untitled"},
        {"机器 学习", "机器-学习"},
        {"  Leading and trailing  ", "leading-and-trailing"},
        {"a - ! - b", "a-b"},
        {"-edge-", "-edge-"},
        {"ÄÖÜ Straße", "äöü-straße"},
        {"ΣΊΣΥΦΟΣ", "σίσυφος"},
        {"Version 2.0 (beta)", "version-20-beta"},
        {"tab\tand\u3000ideographic space", "tab-and-ideographic-space"},
        {"Ⅻ ½ ٣", "ⅻ-½-٣"},
        {cjk80, cjkCut},
        {std::string(79, 'a') + "𠀀", std::string(79, 'a')}, // a pair cut in half is dropped
        {std::string(78, 'a') + "𠀀x", std::string(78, 'a') + "𠀀"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(slugify(c.title), c.slug) << c.title;
}

TEST(UniqueSlug, CountsOnlyLiveParsableRecords) {
    testing::TempDir dir;
    const LibraryContext library{dir.path(), "", nullptr};
    fsWriteText(dir.path() + "/pages/a.json", R"({"id":"a","slug":"x"})");
    fsWriteText(dir.path() + "/pages/b.json", R"({"id":"b","slug":"x-2"})");
    fsWriteText(dir.path() + "/pages/broken.json", R"({"id":"c","slug":"x-3")");
    fsWriteText(dir.path() + "/pages/notes.txt", R"({"id":"d","slug":"x-3"})");
    fsWriteText(dir.path() + "/trash/e.json", R"({"id":"e","slug":"x-3"})");
    fsWriteText(dir.path() + "/pages/n.json", R"({"id":"n","meta":{"slug":"y"},"list":[{"slug":"y"}]})");
    // Records a and b take x and x-2; the x-3 entries sit in unparsable text, a .txt file and the
    // trash, so x-3 is free.
    EXPECT_EQ(uniqueSlug(library, "X"), "x-3");
    // Leaving record a out of account frees its own slug.
    EXPECT_EQ(uniqueSlug(library, "X", std::string("a")), "x");
    EXPECT_EQ(uniqueSlug(library, "Y"), "y");
}

} // namespace
} // namespace brimvale::library
