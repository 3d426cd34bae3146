// SPDX-License-Identifier: MIT
#include "ai/json_extract.h"

#include "ai/llm_errors.h"
#include "ai/wiki_response.h"
#include "support/log.h"

#include <gtest/gtest.h>

namespace brimvale::ai {
namespace {

using json::Json;

// Each case checks the source label as well as the text, so a right answer found by the wrong step
// still fails.
TEST(JsonExtract, PicksTheRealAnswerOutOfFreeFormText) {
    struct Case {
        std::string raw, text, source;
    };
    const std::vector<Case> cases = {
        // A sample object inside the reasoning block must not win.
        {"<think>like {\"a\": 0}\nhmm</think>\nHere: {\"a\": 1}", R"({"a": 1})", "thinkstripped"},
        // A fence wins over any bare object, even a later one.
        {"{\"a\": 0}\n```json\n {\"a\": 2} \n```\n{\"a\": 3}", R"({"a": 2})", "fence"},
        {"```\n{\"a\": 4}\n```", R"({"a": 4})", "fence"},
        // The last of several complete objects; braces inside strings don't count.
        {R"(example {"a": "}"} answer {"a": "{x"} trailing)", R"({"a": "{x"})", "thinkstripped"},
        // A closed think block holding the only object: found in the raw text.
        {"<think>{\"a\": 5}</think>", R"({"a": 5})", "raw"},
        // An object cut off after a complete one: the complete one.
        {R"({"a": 6} {"b": )", R"({"a": 6})", "thinkstripped"},
    };
    for (const auto& c : cases) {
        const auto extracted = extractJsonFromLlm(c.raw);
        EXPECT_EQ(extracted.text, c.text) << c.raw;
        EXPECT_EQ(extracted.source, c.source) << c.raw;
    }
}

TEST(JsonExtract, SaysWhenTheAnswerWasCutOffInsideItsReasoning) {
    try {
        // The block is never closed, so stripping leaves it in place, and the brace inside it has
        // no partner. Both searches come up empty and the message gains the hint about truncation.
        extractJsonFromLlm("<think>let me think about {\"title\": ...");
        // Reached only when nothing was thrown; FAIL ends the test here.
        FAIL();
    } catch (const WikiLlmError& e) {
        EXPECT_EQ(std::string(e.what()),
                  "No JSON object found in LLM response(响应疑似被 max_tokens 截断:think "
                  "块未闭合,未产出 JSON)");
    }
    try {
        extractJsonFromLlm("sorry, no json");
        FAIL();
    } catch (const WikiLlmError& e) {
        EXPECT_EQ(std::string(e.what()), "No JSON object found in LLM response");
    }
}

TEST(JsonExtract, LenientParsingRepairsRawLineBreaksAndStrayQuotes) {
    // The first case needs only the control character repair and the second only the quote repair.
    // The third needs both, and the last is valid JSON that must come through unchanged.
    const std::vector<std::pair<std::string, Json>> cases = {
        {"{\"t\": \"a\nb\tc\"}", Json{{"t", "a\nb\tc"}}},
        {R"({"t": "he said "hi" to me", "n": 1})", Json{{"t", "he said \"hi\" to me"}, {"n", 1}}},
        {"{\"t\": \"line\n\"quoted\" end\"}", Json{{"t", "line\n\"quoted\" end"}}},
        {R"({"t": "kept \" escape"})", Json{{"t", "kept \" escape"}}},
    };
    for (const auto& [text, expected] : cases)
        EXPECT_EQ(parseJsonLenient(text), expected) << text;
    // Neither repair can supply a missing value, so all three tries fail and the last error is
    // thrown.
    EXPECT_THROW(parseJsonLenient("{\"t\": }"), JsonSyntaxError);
}

TEST(JsonExtract, RefusesAnAnswerNestedTooDeeply) {
    const size_t depth = json::kMaxDepth + 10;
    // The brackets balance and the rest is valid JSON, so depth is the only reason left to refuse
    // the text.
    const std::string deep = "{\"t\": " + std::string(depth, '[') + std::string(depth, ']') + "}";
    try {
        parseLlmJson("```json\n" + deep + "\n```");
        ADD_FAILURE() << "a too deeply nested answer was parsed";
    } catch (const JsonSyntaxError& e) {
        // The repairs leave the nesting as it is, so the error from the last try still speaks of
        // depth.
        EXPECT_NE(std::string(e.what()).find("nested deeper"), std::string::npos) << e.what();
    }
}

// Collects what is logged during a test so that the log text can be checked along with the result.
class WikiParse : public ::testing::Test {
  protected:
    void SetUp() override {
        // The sink captures this, so it must not outlive the fixture; the returned sink is kept
        // for TearDown to put back.
        previous = log::setSink([this](const std::string& line) { logged += line; });
    }
    void TearDown() override { log::setSink(previous); }
    // Lines are joined without a separator, so line breaks in the checks come from the logged text
    // itself.
    std::string logged;
    log::Sink previous;
};

TEST_F(WikiParse, ValidatesFillsDefaultsAndCleansTheModelsHtml) {
    const Json answer = parseLlmWikiResponse(
        R"({"title":"T","pageTypes":["entity"],"body_html":"<p onclick=\"x()\">hi<script>evil()</script></p><a href=\"javascript:alert(1)\">l</a>","extra":1})",
        "wiki_ingest");
    EXPECT_EQ(answer["pageTypes"], Json::array({"entity"})); // one type passes
    // The answer has neither tags nor relatedTopics; both must still arrive as empty arrays.
    EXPECT_EQ(answer["tags"], Json::array());
    EXPECT_EQ(answer["relatedTopics"], Json::array());
    const std::string html = answer["body_html"];
    // Shows that the visible text survives. The checks below would also pass on an empty string.
    EXPECT_NE(html.find("hi"), std::string::npos);
    for (const char* unsafe : {"onclick", "script", "evil", "javascript:"})
        EXPECT_EQ(html.find(unsafe), std::string::npos) << unsafe << " in " << html;
    // A key the schema does not know is dropped, not passed through.
    EXPECT_FALSE(answer.contains("extra"));
}

// One answer with several bad fields must report them together in a single message, not stop at
// the first.
TEST_F(WikiParse, ListsEveryFailingFieldAndLogsTheRawAnswer) {
    const std::string raw =
        R"({"title":"","pageTypes":["concept","Tutorial","note","news"],"relatedTopics":["plain"],"body_html":3})";
    try {
        parseLlmWikiResponse(raw, "wiki_edit");
        FAIL();
    } catch (const WikiLlmError& e) {
        const std::string message = e.what();
        // rfind with position 0 can match only at the start, which makes it a prefix test; title
        // must therefore be the first field listed.
        EXPECT_EQ(message.rfind("LLM response failed schema validation: title: ", 0), 0u) << message;
        for (const char* field : {"; pageTypes: ", "; pageTypes.1: ", "; relatedTopics.0: ", "; body_html: "})
            EXPECT_NE(message.find(field), std::string::npos) << field << " missing in " << message;
        // "concept" at index 0 is a valid type, so only the failing entries of the array may be
        // named.
        EXPECT_EQ(message.find("pageTypes.0"), std::string::npos);
    }
    EXPECT_EQ(logged.rfind("[parseLlmWikiResponse] \n===== ", 0), 0u) << logged;
    EXPECT_NE(logged.find(" [wiki_edit] WikiLlmError: LLM response failed schema validation: "),
              std::string::npos);
    // This answer is short, so the log must hold it whole, right before the end marker.
    EXPECT_NE(logged.find(raw + "\n===== END =====\n"), std::string::npos);
}

TEST_F(WikiParse, CutsLongAnswersInMessagesAndLogs) {
    // The prefix has 15 characters, which with the 5000 added gives the 5015 named in the log.
    const std::string raw = "no object here " + std::string(5000, 'x');
    try {
        parseLlmWikiResponse(raw, "wiki_ingest");
        FAIL();
    } catch (const WikiLlmError& e) {
        // The message keeps 500 characters of the answer, while the log below keeps 4000 and
        // states the full length.
        EXPECT_EQ(std::string(e.what()),
                  "No JSON object found in LLM response\nLLM raw response (first 500 chars):\n" +
                      raw.substr(0, 500) + "...[truncated]");
    }
    EXPECT_NE(logged.find(raw.substr(0, 4000) + "\n...[truncated, full 5015 chars]\n===== END ====="),
              std::string::npos);

    try {
        // Here extraction succeeds through the fence and parsing fails, so the message must name
        // the source and show the extracted text instead of the raw answer.
        parseLlmWikiResponse("```json\n{\"title\": }\n```", "wiki_ingest");
        FAIL();
    } catch (const WikiLlmError& e) {
        const std::string message = e.what();
        EXPECT_EQ(message.rfind("Failed to parse JSON from LLM response (source=fence): ", 0), 0u) << message;
        EXPECT_NE(message.find("\nExtracted JSON (first 500 chars):\n{\"title\": }"), std::string::npos);
        // The error must also carry the underlying one as its cause.
        EXPECT_TRUE(e.cause());
    }
}

} // namespace
} // namespace brimvale::ai
