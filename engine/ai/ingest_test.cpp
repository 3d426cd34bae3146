// SPDX-License-Identifier: MIT
#include "ai/ingest.h"

#include "ai/ai_test_support.h"
#include "content/plain_text.h"
#include "library/entry_store.h"
#include "support/log.h"
#include "testing/test_server.h"

#include <iostream>
#include <mutex>

namespace brimvale::ai {
namespace {

using json::Json;

// Checks the ingest pipeline, the metadata refresh, the delete notice and the orphan recall,
// mostly through engine commands against the running service. Model answers are registered under
// phrases from the prompts, because the decision and wiki calls run in parallel and must each get
// their own reply. The fixtures add progress recording and a small web server, and helpers seed
// entries and run an ingest. One test of the candidate choice needs no service and works on a
// large made-up list.
const char* const kDecisionMarker = "负责判断文档应该合并还是创建新页面";
const char* const kWikiMarker = "You are a wiki compiler";
const char* const kRelationMarker = "你是知识图谱分析助手";

// The title and body differ from what the tests type in, so a test can tell whose value was
// stored.
std::string wikiAnswer(const std::string& title, const Json& tags = Json::array({"检索"})) {
    return json::toCompactText(Json{{"title", title},
                                    {"pageTypes", {"concept", "analysis"}},
                                    {"tags", tags},
                                    {"relatedTopics", Json::array()},
                                    {"body_html", "<p>x</p>"}});
}

// One insert for each line, with its line break, as the key points are taken from these breaks.
Json document(const std::vector<std::string>& lines) {
    Json ops = Json::array();
    for (const auto& line : lines)
        ops.push_back(Json{{"insert", line + "\n"}});
    return Json{{"ops", ops}};
}

class Ingest : public testing::AiServiceTest {
  protected:
    void SetUp() override {
        // Must come first: it creates the engine whose events are subscribed to below.
        testing::AiServiceTest::SetUp();
        m_unsubscribe =
            engine->events().subscribe("progress", [this](const std::string&, const Json& detail) {
                // Stage events can arrive from the decision thread while the test's own thread
                // reports too.
                std::lock_guard lock(m_mutex);
                m_progress.push_back(detail);
            });
    }
    // The callback writes to members of this class, which are destroyed before the engine in the
    // base class, so it must be gone by then.
    void TearDown() override { m_unsubscribe(); }

    std::vector<Json> progress() {
        std::lock_guard lock(m_mutex);
        // Returns a copy made under the lock, so callers can go through it freely.
        return m_progress;
    }
    // Each stage once, where it first showed; the two parallel calls report
    // their own sending and compiling.
    std::vector<std::string> stages() {
        std::vector<std::string> out;
        for (const Json& p : progress())
            if (p.contains("stage") && std::find(out.begin(), out.end(), p["stage"]) == out.end())
                out.push_back(p["stage"]);
        return out;
    }

    Json existing(const std::string& title, const std::string& text, const Json& tags = Json::array()) {
        // The metadata is supplied ready-made, so seeding an entry adds no model request to the
        // ones a test counts.
        return result("createPage",
                      {{"html", "<p>" + text + "</p>"},
                       {"llmResponse", {{"title", title}, {"pageTypes", {"entity"}}, {"tags", tags}}}});
    }

    Json ingest(const std::string& title, const Json& body) {
        // Returns the outcome unopened, for tests of failures too. The fixed call id is what the
        // progress events must carry.
        return run("ingestNewEntry", {{"title", title}, {"body", body}}, "call-7");
    }

    Json pageBySlug(const std::string& slug) { return result("readPageBySlug", {{"slug", slug}}); }

    void expectFoldedIntoTarget(const std::string& action);

  private:
    std::mutex m_mutex;
    std::vector<Json> m_progress;
    EventBus::Unsubscribe m_unsubscribe;
};

TEST_F(Ingest, CreatesAnEntryInAnEmptyLibrary) {
    model.on(kDecisionMarker, R"({"action":"create","reason":"新主体"})");
    model.on(kWikiMarker, wikiAnswer("模型的标题", Json::array({"检索", "RAG"})));
    model.on(kRelationMarker, R"({"relations":[]})");

    // The blanks around the title must be trimmed, and the empty line must not become a key point.
    const Json outcome = ingest("  我的标题  ", document({"第一行", "", "第二行"}));
    ASSERT_TRUE(outcome["ok"].get<bool>()) << outcome.dump();
    const Json page = pageBySlug(outcome["result"]);
    // The typed title is kept over the one in the model's answer, while page types and tags come
    // from the model.
    EXPECT_EQ(page["title"], "我的标题");
    EXPECT_EQ(page["pageTypes"], Json::array({"concept", "analysis"}));
    EXPECT_EQ(page["tags"], Json::array({"检索", "RAG"}));
    EXPECT_NE(page["content"]["text"].get<std::string>().find("第二行"), std::string::npos);

    // Both calls ran, the decision first; the decision saw an empty library.
    const auto sent = model.requests();
    // The decision, the wiki call and the relation analysis, with no repeats.
    ASSERT_EQ(sent.size(), 3u);
    EXPECT_NE(sent[0]["messages"][0]["content"].get<std::string>().find(kDecisionMarker), std::string::npos);
    EXPECT_NE(sent[0]["messages"][1]["content"].get<std::string>().find("## 已有页面列表\n(无)"),
              std::string::npos);
    EXPECT_NE(sent[1]["messages"][0]["content"].get<std::string>().find(kWikiMarker), std::string::npos);
    const std::string relationPrompt = sent[2]["messages"][1]["content"];
    // The two lines stay separate points, which shows they come from the document and not from the
    // folded plain text.
    EXPECT_NE(relationPrompt.find("Key Points:\n- 第一行\n- 第二行\n"), std::string::npos) << relationPrompt;
    // The library was empty before, so the new entry must not be offered as a candidate for
    // itself.
    EXPECT_NE(relationPrompt.find("## 候选已有页面\n(无)"), std::string::npos);

    // The step list is sent before any stage, so a view can lay out the steps first.
    EXPECT_EQ(progress().front(),
              (Json{{"callId", "call-7"},
                    {"operation", "ingestNewEntry"},
                    {"steps", {"sending-parallel", "compiling-parallel", "analyzing-relations", "saving"}}}));
    // Saving shows up before the relation analysis, although the step list names them the other
    // way round: the entry is stored first and then related.
    EXPECT_EQ(stages(), (std::vector<std::string>{"sending-parallel", "compiling-parallel", "saving",
                                                  "analyzing-relations"}));
}

TEST_F(Ingest, WikilinksToExistingEntriesSkipTheRelationAnalysis) {
    // Two links that match titles, one of them in another case, reach the count of two strong
    // matches. No relation answer is registered, since none should be asked for.
    const Json vector = existing("向量检索", "语义相似度");
    const Json bm25 = existing("BM25", "关键词频率");
    model.on(kDecisionMarker, R"({"action":"create","reason":"新主体"})");
    model.on(kWikiMarker, wikiAnswer("对比"));

    const Json outcome = ingest("两种检索", document({"[[向量检索]] 与 [[bm25]] 的对比"}));
    ASSERT_TRUE(outcome["ok"].get<bool>()) << outcome.dump();
    EXPECT_TRUE(model.requestsWith(kRelationMarker).empty());
    const Json related = result("getRelatedForPage", {{"slug", outcome["result"]}});
    ASSERT_EQ(related["outgoing"].size(), 2u) << related.dump();
    for (const Json& rel : related["outgoing"]) {
        EXPECT_EQ(rel["relationType"], "related");
        EXPECT_EQ(rel["confidence"], 0.92);
    }
    // The relations are listed in the order of the links in the text.
    EXPECT_EQ(related["outgoing"][0]["targetId"], vector["id"]);
    EXPECT_EQ(related["outgoing"][1]["targetId"], bm25["id"]);
    // The decision listed both entries with their previews.
    const std::string decision = model.requestsWith(kDecisionMarker)[0]["messages"][1]["content"];
    EXPECT_NE(decision.find("[" + vector["id"].get<std::string>() + "] 向量检索\nslug: " +
                            vector["slug"].get<std::string>() + "\ncontent: 语义相似度"),
              std::string::npos)
        << decision;
    // The full list was sent at the start, so the short one has to be looked for among the later
    // events.
    bool shortSteps = false;
    for (const Json& p : progress())
        if (p.contains("steps") &&
            p["steps"] == Json::array({"sending-parallel", "compiling-parallel", "saving"}))
            shortSteps = true;
    EXPECT_TRUE(shortSteps);
}

TEST_F(Ingest, OneWeakWikilinkIsStoredAlongsideTheModelsSuggestions) {
    // The link text is just the beginning of this title. A single match stays below the two that
    // are needed to skip the model, so both sources contribute.
    existing("向量检索入门", "a");
    const Json other = existing("倒排索引", "b");
    model.on(kDecisionMarker, R"({"action":"create","reason":"r"})");
    model.on(kWikiMarker, wikiAnswer("t"));
    model.on(kRelationMarker, json::toCompactText(Json{{"relations",
                                                        {{{"slug", other["slug"]},
                                                          {"relationType", "contrasts"},
                                                          {"confidence", 0.8},
                                                          {"reason", "对比"}}}}}));
    const Json outcome = ingest("检索笔记", document({"讲 [[向量检索]]"}));
    ASSERT_TRUE(outcome["ok"].get<bool>()) << outcome.dump();
    const Json outgoing = result("getRelatedForPage", {{"slug", outcome["result"]}})["outgoing"];
    ASSERT_EQ(outgoing.size(), 2u) << outgoing.dump();
    // The model's suggestion is listed before the wikilink match.
    EXPECT_EQ(outgoing[0]["relationType"], "contrasts");
    EXPECT_EQ(outgoing[1]["confidence"], 0.92);
}

// merge and append are handled alike: the new entry is folded into the target.
void Ingest::expectFoldedIntoTarget(const std::string& action) {
    // The answer below must name a real id, so the target is created first.
    const Json target = existing("年度财报", "营收与利润");
    model.on(kDecisionMarker,
             json::toCompactText(
                 Json{{"action", action}, {"targetPageId", target["id"]}, {"reason", "同一份财报"}}));
    model.on(kWikiMarker, wikiAnswer("现金流"));
    model.on(kRelationMarker, R"({"relations":[]})");

    const Json outcome = ingest("现金流", document({"现金流与负债"}));
    ASSERT_TRUE(outcome["ok"].get<bool>()) << outcome.dump();
    // The caller is sent to the target and not to the entry that was folded in.
    EXPECT_EQ(outcome["result"], target["slug"]);
    const Json stored = pageBySlug(target["slug"]);
    ASSERT_EQ(stored["mergedFrom"].size(), 1u);
    EXPECT_EQ(stored["mergedFrom"][0]["reason"], "同一份财报");
    EXPECT_NE(stored["content"]["text"].get<std::string>().find("--- BEGIN-MERGED-FROM: "),
              std::string::npos);
    const Json trash = result("listTrash");
    // The folded entry remains in the recycle bin after a successful merge, in contrast to a
    // failed one, where it is purged.
    ASSERT_EQ(trash.size(), 1u);
    EXPECT_EQ(trash[0]["id"], stored["mergedFrom"][0]["sourceId"]);
    EXPECT_EQ(trash[0]["title"], "现金流");
}

TEST_F(Ingest, MergeFoldsTheNewEntryIntoTheTarget) {
    expectFoldedIntoTarget("merge");
}
TEST_F(Ingest, AppendFoldsTheNewEntryIntoTheTarget) {
    expectFoldedIntoTarget("append");
}

TEST_F(Ingest, ADecisionNamingAMissingEntryCreates) {
    existing("已有", "x");
    model.on(kDecisionMarker, R"({"action":"merge","targetPageId":"no-such-id","reason":"r"})");
    model.on(kWikiMarker, wikiAnswer("t"));
    model.on(kRelationMarker, R"({"relations":[]})");
    const Json outcome = ingest("新的", document({"内容"}));
    ASSERT_TRUE(outcome["ok"].get<bool>()) << outcome.dump();
    EXPECT_EQ(pageBySlug(outcome["result"])["title"], "新的");
    // Both entries exist side by side: the unknown target led to the create branch, with no merge
    // attempted and no error raised.
    EXPECT_EQ(result("listPages").size(), 2u);
}

TEST_F(Ingest, AFailedWikiCallStoresNothing) {
    model.on(kDecisionMarker, R"({"action":"create","reason":"r"})");
    // Two unusable replies are lined up, so that a second attempt fails as well.
    model.on(kWikiMarker, {{200, "not json"}, {200, "still not json"}});
    const Json outcome = ingest("标题", document({"内容"}));
    EXPECT_FALSE(outcome["ok"].get<bool>());
    EXPECT_EQ(outcome["error"]["name"], "WikiLlmError");
    // rfind from position 0 tests for a prefix; what follows the first line of the message is left
    // open.
    EXPECT_EQ(
        outcome["error"]["message"].get<std::string>().rfind("No JSON object found in LLM response\n", 0),
        0u);
    // The wiki call fails before createPage is reached, so there is nothing to undo.
    EXPECT_TRUE(result("listPages").empty());
    // Blanks alone count as no title, and the missing body does not matter because the title is
    // checked first.
    EXPECT_EQ(run("ingestNewEntry", {{"title", "   "}})["error"]["message"], "标题不能为空");
}

TEST_F(Ingest, AFailedMergeRemovesTheNewEntryAgain) {
    const Json target = existing("目标", "x");
    model.on(kDecisionMarker,
             json::toCompactText(Json{{"action", "merge"}, {"targetPageId", target["id"]}, {"reason", "r"}}));
    model.on(kWikiMarker, wikiAnswer("t"));
    // A hand-made store lets the merge fail after the new entry is stored, which is the moment the
    // cleanup is for. The pipeline is called directly, as the command builds its own store.
    RelationStore store;
    store.persistRelations = [](const Json&) { return Json(); };
    store.mergePageInto = [](const std::string&, const std::string&, const std::string&) -> Json {
        throw Error("Error", "目标档案已被删除");
    };
    auto gateway = LlmGateway(engine->api(), engine->settings());
    try {
        ingestNewEntry(library(), gateway, store, "新的", document({"内容"}));
        FAIL();
    } catch (const Error& e) {
        // The merge error itself must arrive, not one from the cleanup.
        EXPECT_EQ(std::string(e.what()), "目标档案已被删除");
    }
    const Json pages = result("listPages");
    ASSERT_EQ(pages.size(), 1u);
    EXPECT_EQ(pages[0]["id"], target["id"]);
    // An empty bin shows that the entry was purged and not merely soft-deleted.
    EXPECT_TRUE(result("listTrash").empty());
}

TEST_F(Ingest, RefreshKeepsTagsSavedWhileTheModelRan) {
    const Json page = existing("笔记", "正文", Json::array({"旧"}));
    model.on(kWikiMarker, wikiAnswer("t", Json::array({"模型标签"})));
    // The editor saved ["旧"]; a later save changed them to ["更新"] before the answer arrived.
    result("updatePage", {{"id", page["id"]}, {"title", "笔记"}, {"tags", {"更新"}}});
    Json refreshed = result("refreshEntryMetadata", {{"id", page["id"]},
                                                     {"label", "wiki_edit"},
                                                     {"prevSlug", page["slug"]},
                                                     {"prevPageTypes", {"entity"}},
                                                     {"prevTags", {"旧"}}});
    // prevTags holds the old tag but the entry now has the newer one, so the stored tags stay and
    // the model's are dropped.
    EXPECT_EQ(refreshed["tags"], Json::array({"更新"}));
    // Page types have no such protection and are taken from the model.
    EXPECT_EQ(refreshed["pageTypes"], Json::array({"concept", "analysis"}));
    const std::string user = model.requests().back()["messages"][1]["content"];
    // The prompt carries the values from the call's context: it shows the old tag although the
    // entry already has the newer one.
    EXPECT_NE(user.find("\n\nContext:\nPage ID: " + page["id"].get<std::string>() + "\nSlug: " +
                        page["slug"].get<std::string>() + "\nPrevious page types: entity\nPrevious tags: 旧"),
              std::string::npos)
        << user;

    refreshed =
        result("refreshEntryMetadata", {{"id", page["id"]}, {"label", "wiki_edit"}, {"prevTags", {"更新"}}});
    // This time prevTags equals the stored tags, so no later save is assumed and the model's tags
    // are written.
    EXPECT_EQ(refreshed["tags"], Json::array({"模型标签"}));
    // The model answered with another title, which a refresh must not apply.
    EXPECT_EQ(refreshed["title"], "笔记");
}

TEST_F(Ingest, DeleteNotificationSendsTheEntryFromTheRecycleBin) {
    const Json page = existing("将删除", "正文", Json::array({"标签"}));
    // Needed first, because the notification reads the entry from the recycle bin.
    result("softDeletePage", {{"id", page["id"]}});
    model.on(kWikiMarker, wikiAnswer("t"));
    result("notifyEntryDeleted", {{"id", page["id"]}});
    const auto sent = model.requestsWith(kWikiMarker);
    ASSERT_EQ(sent.size(), 1u);
    EXPECT_NE(sent[0]["messages"][1]["content"].get<std::string>().find("Previous tags: 标签"),
              std::string::npos);
}

TEST_F(Ingest, OrphanRecallAsksTheModelOnceInFiveMinutes) {
    const Json lonely = existing("孤立的页", "第一行");
    const Json other = existing("相关的页", "内容");
    model.on(kRelationMarker, json::toCompactText(Json{{"relations",
                                                        {{{"slug", other["slug"]},
                                                          {"relationType", "builds_on"},
                                                          {"confidence", 0.8},
                                                          {"reason", "延伸"}}}}}));
    EXPECT_EQ(result("ensureRelationsForOrphan", {{"id", lonely["id"]}}),
              (Json{{"ran", true}, {"added", 1}}));
    // The repeated call must not reach the model again: it reports no run, and the request count
    // below stays at one.
    EXPECT_EQ(result("ensureRelationsForOrphan", {{"id", lonely["id"]}}),
              (Json{{"ran", false}, {"added", 0}}));
    ASSERT_EQ(model.requestsWith(kRelationMarker).size(), 1u);
    const std::string prompt = model.requestsWith(kRelationMarker)[0]["messages"][1]["content"];
    // The page types of the stored entry reach the prompt through relationAnalyzer.
    EXPECT_NE(prompt.find("Title: 孤立的页\nPageTypes: entity\n"), std::string::npos) << prompt;
    EXPECT_NE(prompt.find("标题:相关的页"), std::string::npos);
}

// Above 80 entries the decision prompt lists the 80 best candidates; the
// sizes are printed for the record.
TEST(DecisionCandidates, LargeLibrariesKeepTheMergeTargetInABoundedPrompt) {
    Json summaries = Json::array();
    // The entries differ just in their numbers and share one date, so neither wording nor age
    // singles any of them out.
    for (int i = 0; i < 10000; ++i) {
        std::string preview;
        for (int k = 0; k < 20; ++k)
            preview += "普通内容 " + std::to_string(i) + " ";
        summaries.push_back(Json{{"id", "id-" + std::to_string(i)},
                                 {"slug", "entry-" + std::to_string(i)},
                                 {"title", "条目 " + std::to_string(i)},
                                 {"tags", Json::array()},
                                 {"preview", content::utf16Prefix(preview, 200)},
                                 {"createdAt", "2025-01-01T00:00:00.000Z"},
                                 {"updatedAt", "2025-01-01T00:00:00.000Z"}});
    }
    // The title has six bigrams, all found in the new title, which gives 2 × 1. The tag occurs
    // there too and adds 0.5, while the preview shares nothing, so the score is 2.5. The other
    // entries score 0, and the remaining 79 places are filled by the preselection.
    summaries[7345]["title"] = "某公司年度财报";
    summaries[7345]["tags"] = Json::array({"财报"});

    auto asCandidates = [](const Json& list) {
        std::vector<DecisionCandidate> out;
        for (const Json& s : list)
            out.push_back({s["id"], s["title"], s["slug"], s["preview"]});
        return out;
    };
    const std::string title = "某公司年度财报的现金流";
    const std::string text = "现金流与负债";
    const Json chosen = selectDecisionCandidates(title, text, summaries);
    ASSERT_EQ(chosen.size(), kDecisionCandidateLimit);
    bool kept = false;
    // Looked up by id, since the result keeps list order and the best match need not come first.
    for (const Json& c : chosen)
        kept |= c["id"] == "id-7345";
    EXPECT_TRUE(kept) << "the likely merge target is listed";

    const size_t before = buildDecisionMessages(title, text, asCandidates(summaries))[1].content.size();
    const size_t after = buildDecisionMessages(title, text, asCandidates(chosen))[1].content.size();
    std::cout << "decision prompt at 10000 entries: " << before << " bytes in full, " << after
              << " bytes with " << chosen.size() << " candidates\n";
    // 10000 entries against 80 is a factor of 125; asking for 50 leaves room for the fixed text of
    // the prompt and for entries of different length.
    EXPECT_LT(after * 50, before);

    Json small = Json::array();
    for (int i = 0; i < 80; ++i)
        small.push_back(summaries[i]);
    // Exactly 80 is still within the limit, so the list must come back unchanged and in order.
    EXPECT_EQ(selectDecisionCandidates(title, text, small), small);
}

class UrlIngest : public testing::AiServiceTest {
  protected:
    // Does not call the base SetUp, which would start the service without the extra flag.
    void SetUp() override {
        web.server().Get("/article", [](const httplib::Request&, httplib::Response& res) {
            res.set_content(
                "<html><head><title>Tea &amp; Coffee</title><meta name=\"keywords\" content=\"tea, coffee\">"
                "</head><body><article><p>Tea is brewed &lt;hot&gt; in water.</p><h2>Brewing</h2>"
                "</article></body></html>",
                "text/html");
        });
        web.start();
        // The article is served from the test's own machine, so the service needs this flag to be
        // willing to fetch it.
        startService({"--allow-private-fetch"});
    }
    testing::TestServer web;
};

TEST_F(UrlIngest, StoresTheFetchedPageAsANote) {
    // The blanks around the URL must be gone from the request and from the stored sourceUrl.
    const Json outcome = run("ingestUrl", {{"url", "  " + web.url() + "/article "}});
    ASSERT_TRUE(outcome["ok"].get<bool>()) << outcome.dump();
    const Json page = result("readPageBySlug", {{"slug", outcome["result"]}});
    // The entity in the page title arrives decoded, as plain text.
    EXPECT_EQ(page["title"], "Tea & Coffee");
    EXPECT_EQ(page["pageTypes"], Json::array({"note"}));
    EXPECT_EQ(page["sourceUrl"], web.url() + "/article");
    const std::string firstLine = page["content"]["delta"]["ops"][0]["insert"];
    EXPECT_EQ(firstLine.rfind("Tea is brewed <hot> in water.", 0), 0u) << firstLine; // markup stays text
    // Refused before any request is made, so this error comes from ingestUrl itself.
    EXPECT_EQ(run("ingestUrl", {{"url", " "}})["error"]["message"], "URL 不能为空");
    const Json refused = run("ingestUrl", {{"url", "ftp://example.com/x"}});
    // Here the URL is not blank, so it is sent, and the service's refusal comes through with its
    // status.
    EXPECT_EQ(refused["error"]["name"], "ApiException");
    EXPECT_EQ(refused["error"]["status"], 400);
}

} // namespace
} // namespace brimvale::ai
