// SPDX-License-Identifier: MIT
#include "ai/prompts.h"

#include <gtest/gtest.h>

namespace brimvale::ai {
namespace {

// Checks the built prompts by comparing exact text or searching for fragments that include the
// neighbouring line breaks, so a change in spacing or truncation fails as well as a change in
// wording. The expected strings repeat parts of the prompt templates, so editing a template's
// headings or slot order means editing them here too. This helper returns the text behind a
// heading, or an empty string if the heading is missing, which makes a following search fail
// rather than pass by accident.
std::string after(const std::string& text, const std::string& heading) {
    const size_t at = text.find(heading);
    return at == std::string::npos ? "" : text.substr(at + heading.size());
}

// Compares whole messages, so a stray heading or separator shows up even where no value was given.
TEST(Prompts, WikiUserMessageAddsOnlyTheContextItGets) {
    struct Case {
        WikiUserInput input;
        std::string expected;
    };
    // The cases go from no context, through a single field, to all four. In the last one the HTML
    // is empty, so the break after "Body HTML:" and the two before "Context:" stand together as
    // three.
    const std::vector<Case> cases = {
        {{"标题", "<p>正文</p>", "", "", {}, {}}, "Title: 标题\n\nBody HTML:\n<p>正文</p>"},
        {{"T", "<p>b</p>", "", "only-slug", {}, {}},
         "Title: T\n\nBody HTML:\n<p>b</p>\n\nContext:\nSlug: only-slug"},
        {{"T", "", "id-1", "s", {"entity", "news"}, {"苹果", "财报"}},
         "Title: T\n\nBody HTML:\n\n\nContext:\nPage ID: id-1\nSlug: s\nPrevious page types: entity, news\n"
         "Previous tags: 苹果, 财报"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(buildWikiUserMessage(c.input), c.expected);
}

// The input holds five faults and one blank piece between ";;". The blank is skipped without using
// up a place, so body_html is the fourth bullet and title is dropped.
TEST(Prompts, RetryHintListsAtMostFourFailingFields) {
    EXPECT_EQ(buildRetryHint(""), "");
    const std::string hint = buildRetryHint("LLM response failed schema validation: pageTypes: a; "
                                            "pageTypes.0: b;; tags: c ; body_html: d; title: e");
    // rfind with position 0 can match only at the start, so this checks a prefix and not mere
    // presence.
    EXPECT_EQ(hint.rfind("\n\n## ⚠️ PREVIOUS ATTEMPT FAILED VALIDATION (2026-06-29 retry hint)\n", 0),
              0u);
    EXPECT_NE(hint.find("\n- pageTypes: a\n- pageTypes.0: b\n- tags: c\n- body_html: d\n"), std::string::npos)
        << hint;
    EXPECT_EQ(hint.find("title: e"), std::string::npos);
    EXPECT_NE(hint.find("请这次严格修正："), std::string::npos);
    EXPECT_NE(hint.find("\"case-study\""), std::string::npos);
    const std::string last = "\n4. Output ONLY valid JSON, no markdown fence, no surrounding prose.";
    // Compares the tail, so nothing may be added after the final output rule.
    EXPECT_EQ(hint.substr(hint.size() - last.size()), last);
}

// The title contains "{content}" and "$&", which must come out unchanged: the first would be
// filled by a second pass over the output, the second by a regex-style replacement.
TEST(Prompts, DecisionMessagesFillEverySlotLiterally) {
    const auto messages = buildDecisionMessages(
        "含 {content} 与 $& 的标题", std::string(600, 'x'),
        {{"id-1", "第一页", "first", std::string(250, 'a')}, {"id-2", "第二页", "second", "短"}});
    // ASSERT stops the test here on a wrong count, before the indexing below could read past the
    // end.
    ASSERT_EQ(messages.size(), 2u);
    EXPECT_EQ(messages[0].role, "system");
    EXPECT_EQ(messages[0].content,
              "你是知识库管理员,负责判断文档应该合并还是创建新页面。回复必须是有效 JSON。");
    EXPECT_EQ(messages[1].role, "user");
    const std::string& user = messages[1].content;
    // The line break after the 500 x's pins the cut: had more of the 600 been kept, another x
    // would stand there.
    EXPECT_NE(user.find("标题:含 {content} 与 $& 的标题\n内容摘要:" + std::string(500, 'x') + "\n"),
              std::string::npos);
    EXPECT_NE(user.find("## 已有页面列表\n[id-1] 第一页\nslug: first\ncontent: " + std::string(200, 'a') +
                        "\n\n---\n\n[id-2] 第二页\nslug: second\ncontent: 短\n"),
              std::string::npos)
        << user;
    // Checks order as well as presence, since the output format heading must come after the
    // decision rules.
    EXPECT_NE(after(user, "## 决策规则").find("## 输出格式"), std::string::npos);

    const auto empty = buildDecisionMessages("t", "c", {});
    EXPECT_NE(empty[1].content.find("## 已有页面列表\n(无)\n"), std::string::npos);
}

// Covers a full input and a bare one. The second candidate has neither types nor preview, and its
// labels must remain with nothing behind them.
TEST(Prompts, RelationMessagesNumberTheCandidatesAndMarkWhatIsMissing) {
    const auto messages = buildRelationMessages(
        {"新页", {"concept", "analysis"}, {"检索", "RAG"}, "https://example.com/a", {"第一点", "第二点"}},
        {{"vector-search", "向量检索", {"concept", "tutorial"}, std::string(300, 'p')},
         {"bm25", "BM25", {}, ""}});
    EXPECT_EQ(messages[0].content, "你是知识图谱分析助手。回复必须是有效 JSON,格式 {relations:[{slug, "
                                   "relationType, confidence, reason}]}。");
    const std::string& user = messages[1].content;
    EXPECT_NE(user.find("Title: 新页\nPageTypes: concept, analysis\nTags: 检索, RAG\nSource URL: "
                        "https://example.com/a\n\n"
                        "Key Points:\n- 第一点\n- 第二点\n"),
              std::string::npos)
        << user;
    EXPECT_NE(user.find("## 候选已有页面\n[1] slug=\"vector-search\" "
                        "PageTypes=concept,tutorial\n标题:向量检索\n内容摘要:" +
                        std::string(220, 'p') +
                        "\n\n---\n\n[2] slug=\"bm25\" PageTypes=\n标题:BM25\n内容摘要:\n"),
              std::string::npos)
        << user;
    EXPECT_NE(user.find("只输出 confidence >= 0.30 的关系。每个 relation 必须给出 reason。"),
              std::string::npos);

    // With everything but the title empty, the URL, the key points and the candidates must each
    // show the marker.
    const std::string bare = buildRelationMessages({"t", {}, {}, "", {}}, {})[1].content;
    EXPECT_NE(bare.find("Source URL: (无)\n\nKey Points:\n(无)\n"), std::string::npos);
    EXPECT_NE(bare.find("## 候选已有页面\n(无)\n"), std::string::npos);
}

// The first {a} becomes "{b}", which stays as text. The template's own {b} becomes "$1", and the
// second {a} stays because its value is already used.
TEST(Prompts, FillingIsOneLiteralPass) {
    EXPECT_EQ(fillTemplate("{a}-{b}-{a}", {{"a", "{b}"}, {"b", "$1"}}), "{b}-$1-{a}");
}

TEST(Prompts, WikiSystemPromptCarriesItsRules) {
    const std::string prompt = WIKI_SYSTEM_PROMPT;
    EXPECT_EQ(prompt.rfind(
                  "You are a wiki compiler for a personal knowledge base. Given the user's input (a title + "
                  "HTML body), produce a JSON object that strictly matches this schema:",
                  0),
              0u);
    // Spot checks for phrases the prompt must keep. The failing phrase is printed, as the loop
    // shares one assertion.
    for (const char* rule : {"[[概念名]]", "0.92", "\"case-study\"", "\"quote\"", "\"教程\"", "宏观经济",
                             "教学法", "javascript:", "no fences"})
        EXPECT_NE(prompt.find(rule), std::string::npos) << rule;
}

} // namespace
} // namespace brimvale::ai
