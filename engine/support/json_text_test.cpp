// SPDX-License-Identifier: MIT
#include "support/json_text.h"

#include "testing/small_stack.h"

#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <limits>
#include <random>

namespace brimvale::json {
namespace {

// Pins the JSON writers to the text JavaScript's JSON.stringify gives, and the parser to the
// results of the library's own parser. Expected output is spelled out byte by byte for layout,
// escapes and numbers; parsing is compared on random documents, and raw fragments are compared
// with the values they stand for. Most cases go through toText or toCompactText, so a fault in a
// writer can show up in the parsing tests too.
TEST(JsonText, PrettyPrintsLikeJsonStringifyWithTwoSpaces) {
    Json page = Json::object();
    page["id"] = "b1";
    page["tags"] = Json::array({"a", "b"});
    page["empty"] = Json::object();
    page["none"] = Json::array();
    // Two-element lists that start with a string make an object here, not an array. "z" before "a"
    // shows that the keys are not sorted.
    page["nested"] = Json{{"z", 1}, {"a", nullptr}};
    page["ok"] = true;
    const std::string expected = "{\n"
                                 "  \"id\": \"b1\",\n"
                                 "  \"tags\": [\n"
                                 "    \"a\",\n"
                                 "    \"b\"\n"
                                 "  ],\n"
                                 "  \"empty\": {},\n"
                                 "  \"none\": [],\n"
                                 "  \"nested\": {\n"
                                 "    \"z\": 1,\n"
                                 "    \"a\": null\n"
                                 "  },\n"
                                 "  \"ok\": true\n"
                                 "}";
    EXPECT_EQ(toText(page), expected);
    EXPECT_EQ(toCompactText(page),
              R"({"id":"b1","tags":["a","b"],"empty":{},"none":[],"nested":{"z":1,"a":null},"ok":true})");
}

TEST(JsonText, KeepsKeysInParsedOrder) {
    const auto parsed = parse(R"({"zeta":1,"alpha":2,"mid":{"y":1,"b":2}})");
    ASSERT_TRUE(parsed);
    EXPECT_EQ(toCompactText(*parsed), R"({"zeta":1,"alpha":2,"mid":{"y":1,"b":2}})");
}

TEST(JsonText, EscapesOnlyWhatJsonRequires) {
    const Json value = std::string("q\" b\\ \n\t\r\b\f \x01\x1f / é 中 \xF0\x9F\xA7\xA1 \x7f");
    EXPECT_EQ(toCompactText(value),
              "\"q\\\" b\\\\ \\n\\t\\r\\b\\f \\u0001\\u001f / é 中 \xF0\x9F\xA7\xA1 \x7f\"");
}

TEST(JsonText, ReplacesInvalidUtf8InsteadOfFailing) {
    // The literal is split because a hex escape takes every hex digit after it: "\xff" followed
    // directly by b would be read as one escape.
    const Json value = std::string("a\xff"
                                   "b\xC3"
                                   "\xED\xA0\x80"
                                   "c");
    // One replacement for each bad byte: FF, then the C3 that lacks its continuation, then three
    // for ED A0 80, an encoded surrogate that UTF-8 does not allow.
    EXPECT_EQ(toCompactText(value), "\"a\xEF\xBF\xBD"
                                    "b\xEF\xBF\xBD"
                                    "\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD"
                                    "c\"");
}

TEST(JsonText, NumbersAsJavaScriptPrintsThem) {
    // Several cases sit on either side of a change of layout: 1e20 is written out while 1e21 takes
    // an exponent, and 1e-6 is a plain fraction while 1.5e-7 is not.
    const struct {
        double value;
        const char* text;
    } cases[] = {
        {1.0, "1"},
        {-2.0, "-2"},
        {0.1, "0.1"},
        {-0.0, "0"},
        {1.5e-7, "1.5e-7"},
        {1e-6, "0.000001"},
        {123.456, "123.456"},
        {1e21, "1e+21"},
        {1e20, "100000000000000000000"},
        {0.30000000000000004, "0.30000000000000004"},
        {1.7976931348623157e308, "1.7976931348623157e+308"},
        {5e-324, "5e-324"},
        {std::numeric_limits<double>::quiet_NaN(), "null"},
        {INFINITY, "null"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(numberText(c.value), c.text) << c.text;
    // A parsed "2.0" is a double; it must still be written as an integer.
    EXPECT_EQ(toCompactText(*parse("[2.0, 3, -4, 18446744073709551615]")), "[2,3,-4,18446744073709551615]");
}

TEST(JsonText, RefusesNestingBeyondTheLimit) {
    // Wraps inner in the given number of arrays, so an inner object adds one more level.
    const auto nested = [](size_t depth, const std::string& inner = "") {
        return std::string(depth, '[') + inner + std::string(depth, ']');
    };
    // Code that recursed once per level would overflow here on 100000 levels, so the refusal has
    // to come from a scan that does not recurse.
    testing::runOnSmallStack([&] {
        std::string error;
        EXPECT_FALSE(parse(nested(100000), &error));
        EXPECT_EQ(error, "JSON nested deeper than 512 levels");
        EXPECT_FALSE(parse(nested(kMaxDepth + 1)));
        // At the limit a value parses, copies and writes back.
        const auto deepest = parse(nested(kMaxDepth - 1, R"({"a":"[[[{{{\"["})"));
        ASSERT_TRUE(deepest);
        const Json copy = *deepest;
        EXPECT_EQ(toCompactText(copy), nested(kMaxDepth - 1, R"({"a":"[[[{{{\"["})"));
    });
    std::string error;
    EXPECT_FALSE(parse("{\"a\":", &error));
    EXPECT_EQ(error, "not valid JSON");
}

// Covers empty input, text cut short, a missing value, a broken literal, a trailing comma and
// content after a complete value.
TEST(JsonText, ParseFailsCleanly) {
    for (const char* bad : {"", "{", "{\"a\":}", "nul", "[1,]", "{} x"})
        EXPECT_FALSE(parse(bad)) << bad;
}

TEST(JsonText, ParseGivesWhatTheLibraryParserGivesAtAnySize) {
    // Random documents with repeated keys in small objects and in objects
    // large enough to be read through a hash table; some cut short.
    std::mt19937 rng(3);
    // With only 60 possible names, an object of more than 60 entries is certain to repeat a key.
    const auto key = [&] { return "\"k" + std::to_string(rng() % 60) + "\""; };
    std::function<std::string(int)> value = [&](int depth) -> std::string {
        // Below depth 3 only the four scalar cases can be drawn, which ends the recursion.
        switch (depth > 3 ? rng() % 4 : rng() % 6) {
        case 0:
            return std::to_string(static_cast<int>(rng() % 2000) - 1000);
        case 1:
            return "\"s\\u00e9\\n" + std::to_string(rng() % 9) + "\"";
        case 2:
            return rng() % 2 ? "1.5e3" : "-0";
        case 3:
            return rng() % 2 ? "null" : "true";
        case 4: {
            std::string out = "[";
            for (unsigned i = 0, n = rng() % 4; i < n; ++i)
                out += (i ? "," : "") + value(depth + 1);
            return out + "]";
        }
        default: {
            std::string out = "{";
            // About two objects in three get 0 to 4 entries, the others 40 to 119, enough to reach
            // the 32 distinct keys at which the builder starts its index.
            for (unsigned i = 0, n = rng() % 3 ? rng() % 5 : 40 + rng() % 80; i < n; ++i)
                out += (i ? "," : "") + key() + ":" + value(depth + 1);
            return out + "}";
        }
        }
    };
    for (int round = 0; round < 300; ++round) {
        std::string text = value(0);
        // Every tenth document is cut in half. The library decides whether what remains is still
        // valid, since a cut number, for one, may be.
        if (round % 10 == 9) text.resize(text.size() / 2);
        // With exceptions turned off, a syntax error gives a discarded value instead of a throw.
        const Json expected = Json::parse(text, nullptr, false);
        const auto actual = parse(text);
        if (expected.is_discarded()) {
            EXPECT_FALSE(actual) << text;
            continue;
        }
        ASSERT_TRUE(actual) << text;
        // Comparing text rather than values also catches a difference in key order.
        EXPECT_EQ(toText(*actual), toText(expected)) << text;
    }
    // One key per entry of a large library reads in one pass.
    std::string wide = "{";
    for (int i = 0; i < 200000; ++i)
        wide += (i ? ",\"" : "\"") + std::to_string(i) + "\":" + std::to_string(i);
    // Repeats a key that is already in the index: the size stays at 200000 and "7" takes the last
    // value.
    const auto parsed = parse(wide + ",\"7\":-1}");
    ASSERT_TRUE(parsed);
    EXPECT_EQ(parsed->size(), 200000u);
    EXPECT_EQ((*parsed)["7"], -1);
    EXPECT_EQ(parsed->begin().key(), "0");
}

TEST(JsonText, RawFragmentsWriteAsTheValuesTheyStandFor) {
    const Json values[] = {
        Json::parse(R"({"id":"a","tags":["x",[],{}],"n":{"z":[1,-2,0.5,1e+21]},"e":{},"s":"q\" [{,:}] \\"})"),
        Json::array(),
        Json::object(),
        Json("text with \"quotes\", brackets [ ] and \u00e9"),
        Json(nullptr),
        Json::array({Json::array({Json::array({1})}), Json::object({{"k", Json::array()}})}),
    };
    for (const Json& value : values) {
        const std::string compact = toCompactText(value);
        SCOPED_TRACE(compact);
        EXPECT_TRUE(isRawFragment(rawFragment(compact)));
        EXPECT_EQ(toCompactText(rawFragment(compact)), compact);
        // The layout made from text alone must equal the one made by walking the value, including
        // empty containers and brackets inside strings.
        EXPECT_EQ(toText(rawFragment(compact)), toText(value));
        // Inside other values, at any depth.
        const Json outer = Json{{"list", Json::array({1, value})}, {"after", true}};
        // The fragment sits two levels down, so its inner lines have to start from the surrounding
        // depth and not from zero.
        const Json outerRaw = Json{{"list", Json::array({1, rawFragment(compact)})}, {"after", true}};
        EXPECT_EQ(toCompactText(outerRaw), toCompactText(outer));
        EXPECT_EQ(toText(outerRaw), toText(outer));
    }
    std::vector<std::string> texts;
    Json array = Json::array();
    for (const Json& value : values) {
        texts.push_back(toCompactText(value));
        array.push_back(value);
    }
    // The views point into texts, which must not change while items is in use.
    const std::vector<std::string_view> items(texts.begin(), texts.end());
    EXPECT_EQ(toCompactText(rawFragmentArray(items)), toCompactText(array));
    EXPECT_EQ(toText(rawFragmentArray(items)), toText(array));
    EXPECT_EQ(toText(rawFragmentArray({})), "[]");
    // Text that is not what the writer wrote is copied, never read past.
    for (const char* odd : {"]]]", "\"open", "{\"a\":\"\\", "[[[["}) {
        // Compact output copies the text without scanning it, so even unbalanced text comes back
        // unchanged.
        EXPECT_EQ(toCompactText(rawFragment(odd)), odd);
        // Each text strains the layout scan differently: "]]]" closes below depth zero, one string
        // never ends, and another stops on a backslash whose skip steps past the end.
        EXPECT_NO_THROW(toText(rawFragment(odd)));
    }
    // Other binary values stay what they were: null.
    EXPECT_FALSE(isRawFragment(Json::binary({1, 2, 3})));
    // The bytes spell a valid empty array, but without the subtype they are not taken for JSON
    // text.
    EXPECT_EQ(toCompactText(Json::binary({'[', ']'})), "null");
}

} // namespace
} // namespace brimvale::json
