// SPDX-License-Identifier: MIT
#include "vault/canonical_json.h"

#include <gtest/gtest.h>

namespace brimvale::vault {
namespace {

using json::Json;

// Pins the exact canonical texts and the ordering beneath them. Two tests go through
// canonicalJson, one for how values are written and one for the order of keys, while the last
// calls compareCodeUnits directly, so a sorting fault can be told from a writing fault.
TEST(CanonicalJson, WritesValuesLikeTheOtherEditions) {
    Json discarded(Json::value_t::discarded);
    Json withAbsent = Json::object();
    // The key "b" exists but holds a discarded value, so the expected text is {"a":1} with no
    // stray comma.
    withAbsent["b"] = discarded;
    withAbsent["a"] = 1;
    const struct {
        Json value;
        const char* text;
    } cases[] = {
        {Json(nullptr), "null"},
        {Json(true), "true"},
        {Json(3), "3"},
        {Json(3.0), "3"},
        {Json(0.1), "0.1"},
        {Json(1e21), "1e+21"},
        {Json(-0.0), "0"},
        {Json("a\"b\\\n\u00e9"), "\"a\\\"b\\\\\\n\u00e9\""},
        {Json::array(), "[]"},
        {Json::object(), "{}"},
        {Json::array({1, nullptr, "x", Json::array({Json::object()})}), "[1,null,\"x\",[{}]]"},
        {Json{{"z", 1}, {"a", Json{{"y", true}, {"b", Json::array({2, 1})}}}},
         "{\"a\":{\"b\":[2,1],\"y\":true},\"z\":1}"},
        {discarded, "undefined"},
        {withAbsent, "{\"a\":1}"},
        {Json::array({discarded}), "[undefined]"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(canonicalJson(c.value), c.text) << c.value.dump();
    // A bare nullptr picks the pointer overload and means absent, unlike Json(nullptr) in the
    // table, which is a JSON null.
    EXPECT_EQ(canonicalJson(nullptr), "undefined");
}

TEST(CanonicalJson, SortsKeysByUtf16CodeUnits) {
    // U+FF01 comes after U+1F600 in UTF-8 byte order but before it in UTF-16
    // (the emoji starts with the surrogate 0xD83D).
    Json object = Json::object();
    // Covers the empty key, the prefix pair "a" and "aa", and upper case before lower: "B" is 0x42
    // and "a" is 0x61.
    for (const char* key : {"\xef\xbc\x81", "\xf0\x9f\x98\x80", "b", "B", "\u00e9", "a", "aa", ""})
        object[key] = 0;
    EXPECT_EQ(canonicalJson(object),
              "{\"\":0,\"B\":0,\"a\":0,\"aa\":0,\"b\":0,\"\u00e9\":0,\"\xf0\x9f\x98\x80\":0,"
              "\"\xef\xbc\x81\":0}");
}

TEST(CanonicalJson, ComparesTextsByCodeUnits) {
    const struct {
        const char* a;
        const char* b;
        int order;
    } cases[] = {
        {"", "", 0},
        {"a", "", 1},
        {"a", "b", -1},
        {"abc", "ab", 1},
        {"\xf0\x9f\x98\x80", "\xef\xbc\x81", -1},
        {"\xf0\x9f\x98\x80", "\xf0\x9f\x98\x81", -1},
        {"\xed\x9f\xbf", "\xf0\x90\x80\x80", -1}, // U+D7FF before any surrogate pair
        {"\u00e9", "z", 1},
        {"x\xff", "x\xef\xbf\xbd", 0}, // a stray byte reads as U+FFFD
    };
    for (const auto& c : cases) {
        EXPECT_EQ(compareCodeUnits(c.a, c.b), c.order) << c.a << " vs " << c.b;
        // Swapping the arguments must flip the sign. The check is for equality, so
        // compareCodeUnits has to return exactly -1, 0 or 1, not just a value of the right sign.
        EXPECT_EQ(compareCodeUnits(c.b, c.a), -c.order) << c.b << " vs " << c.a;
    }
}

} // namespace
} // namespace brimvale::vault
