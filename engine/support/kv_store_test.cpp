// SPDX-License-Identifier: MIT
#include "support/kv_store.h"

#include "testing/temp_dir.h"

#include <gtest/gtest.h>

namespace brimvale {
namespace {

// Writes through one store, closes it, then checks what a second store on the same file can read.
// The keys hold SQL quotes and LIKE wildcards, which must come back as plain text.
TEST(SqliteKvStore, PersistsAcrossReopenAndHandlesOddKeys) {
    // Declared first so that it is destroyed last, after the stores have closed their file.
    testing::TempDir dir;
    {
        SqliteKvStore kv(dir.file("kv.sqlite3"));
        kv.set("brimvale.settings.u1", "{\"a\":1}");
        // The second write to the same key must win.
        kv.set("brimvale.settings.u1", "{\"a\":2}");
        kv.set("brimvale.x%_'\"", "中文");
        kv.set("brimvale.y", "");
        kv.set("other", "v");
    }
    SqliteKvStore kv(dir.file("kv.sqlite3"));
    EXPECT_EQ(kv.get("brimvale.settings.u1"), "{\"a\":2}");
    EXPECT_EQ(kv.get("brimvale.x%_'\""), "中文");
    EXPECT_EQ(kv.get("brimvale.y"), "");
    EXPECT_EQ(kv.get("missing"), std::nullopt);
    // "%" and "_" in a prefix are plain characters, not patterns.
    EXPECT_EQ(kv.keysWithPrefix("brimvale.x%_"), std::vector<std::string>{"brimvale.x%_'\""});
    // The three keys are those ending in u1, in the odd characters and in y; "other" lacks the
    // prefix.
    EXPECT_EQ(kv.keysWithPrefix("brimvale.").size(), 3u);
    kv.remove("brimvale.y");
    // Removing a key that is already gone must not throw.
    kv.remove("brimvale.y");
    EXPECT_EQ(kv.get("brimvale.y"), std::nullopt);
}

} // namespace
} // namespace brimvale
