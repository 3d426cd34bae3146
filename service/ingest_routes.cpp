// SPDX-License-Identifier: MIT
#include "service/ingest_routes.h"

#include "service/auth_routes.h"
#include "service/llm_upstream.h"
#include "service/page_extractor.h"
#include "service/page_fetcher.h"
#include "service/route_support.h"
#include "support/log.h"

namespace brimvale::service {
namespace {

using json::Json;

// Turns a web address from a signed-in caller into a title, summary, key points and tags. The page
// is fetched, decoded and extracted first, and that extraction is the answer unless a configured
// model returns a usable object in its place. A spent quota, a failed model outcome or an unusable
// answer therefore still gives a 200 with the extraction. The cheap checks run before an upstream
// slot is taken, and one slot covers both the fetch and the model call.
constexpr size_t kMaxUrlLength = 2048;
// Limits only the page text in the model's message; the extraction is made before this cut.
constexpr size_t kModelInputChars = 12000;

// The four keys are the ones parseModelAnswer reads, and its list limits of 8 and 6 match the
// upper counts asked for here, so they change together.
constexpr const char* kSummaryPrompt =
    "你是网页内容整理助手。阅读用户给出的网页正文，只输出一个 JSON 对象，不要输出其他内容。"
    "格式：{\"title\": 字符串, \"summary\": 字符串(100 到 300 字的中文摘要), "
    "\"keyPoints\": 字符串数组(3 到 8 条要点), \"tags\": 字符串数组(3 到 6 个标签)}。";

// Keeps the first max non-blank strings, trimmed: ["a", 3, " ", "b"] gives ["a", "b"]. A value
// that is not an array gives an empty list rather than an error.
std::vector<std::string> stringList(const Json& value, size_t max) {
    std::vector<std::string> out;
    if (!value.is_array()) return out;
    for (const auto& item : value)
        if (item.is_string() && !trimBlanks(item.get<std::string>()).empty() && out.size() < max)
            out.push_back(trimBlanks(item.get<std::string>()));
    return out;
}

// The model's object when its answer holds a usable one: the outermost braces,
// with a summary; everything else falls back to the extraction.
std::optional<Json> parseModelAnswer(const std::string& answer, const Json& fallback) {
    // Models often put words or a code fence around the object; cutting from the first brace to
    // the last removes both.
    const auto open = answer.find('{');
    const auto close = answer.rfind('}');
    if (open == std::string::npos || close == std::string::npos || close < open) return std::nullopt;
    const auto parsed = json::parse(answer.substr(open, close - open + 1));
    if (!parsed || !parsed->is_object() || !member(*parsed, "summary").is_string()) return std::nullopt;
    const std::string summary = trimBlanks(member(*parsed, "summary").get<std::string>());
    if (summary.empty()) return std::nullopt;
    std::string title =
        member(*parsed, "title").is_string() ? trimBlanks(member(*parsed, "title").get<std::string>()) : "";
    // A missing title is filled in, while a missing summary rejects the whole answer. The fallback
    // must hold a string title, or get throws.
    if (title.empty()) title = member(fallback, "title").get<std::string>();
    return Json{{"title", title},
                {"summary", summary},
                {"keyPoints", stringList(member(*parsed, "keyPoints"), 8)},
                {"tags", stringList(member(*parsed, "tags"), 6)}};
}

} // namespace

void registerIngestRoutes(httplib::Server& server, ServiceContext& ctx) {
    post(server, "/api/ingest/url", {kSmallBodyBytes},
         [&ctx](const httplib::Request& req, httplib::Response& res) {
             const std::string account = authenticate(ctx.accounts, req);
             const Json body = parseObjectBody(req);
             const std::string url = trimBlanks(requireText(body, "url"));
             if (url.empty()) throw HttpError{400, "URL 不能为空"};
             // Counted in bytes after trimming; exactly 2048 still passes.
             if (url.size() > kMaxUrlLength) throw HttpError{400, "网址过长"};

             // The fetch and the model call both wait on the outside.
             const auto slot = ctx.upstream.tryTake();
             // Refused before anything is fetched. The slot is held until the handler returns.
             if (!slot) throw HttpError{503, "服务繁忙，请稍后再试"};

             const FetchLimits limits{ctx.config.fetchMaxBytes, ctx.config.fetchTimeoutSeconds,
                                      ctx.config.allowPrivateFetch, 5};
             const FetchedPage page = fetchPage(url, limits);
             const std::string text = pageToUtf8(page.body, page.contentType);
             // A page without a content type is read as HTML, and the search also accepts
             // "application/xhtml+xml" or a type followed by a charset.
             const bool html = page.contentType.empty() || page.contentType.find("html") != std::string::npos;
             const ExtractedPage extracted = html ? extractHtml(text) : extractPlainText(text);
             const Json extraction = summarizePage(extracted);

             // The answer starts as the extraction, so each way the model step can fall short
             // needs no further handling.
             Json parsed = extraction;
             std::string source = "extract";
             const bool platform = !ctx.config.llmBaseUrl.empty() && !ctx.config.llmModel.empty();
             std::optional<UsageReservation> charge;
             // A page without paragraphs gives the model nothing to summarize and spends no quota.
             // When no reservation is granted the model is skipped, where the chat route would
             // answer 429.
             if (platform && !extracted.paragraphs.empty())
                 charge = UsageReservation::take(ctx.usage, account, ctx.config.llmMonthlyQuota);
             if (charge) {
                 ChatCall call{ctx.config.llmBaseUrl,
                               ctx.config.llmApiKey,
                               ctx.config.llmModel,
                               Json::array({Json{{"role", "system"}, {"content", kSummaryPrompt}},
                                            Json{{"role", "user"},
                                                 {"content", "网址：" + page.finalUrl + "\n\n" +
                                                                 pageText(extracted, kModelInputChars)}}}),
                               0.2,
                               4000,
                               ctx.config.llmMaxOutputTokens};
                 // A configured base ending in "/v1//" becomes "/v1".
                 while (!call.baseUrl.empty() && call.baseUrl.back() == '/')
                     call.baseUrl.pop_back();
                 const ChatOutcome outcome = callChat(call);
                 if (outcome.ok) {
                     // Kept as soon as the model has answered, even if the answer then proves
                     // unusable, since the call was made. A reservation that is not kept is given
                     // back.
                     charge->keep();
                     if (auto fromModel = parseModelAnswer(outcome.content, extraction)) {
                         parsed = std::move(*fromModel);
                         source = "model";
                     }
                 } else {
                     // Logs the status alone, without the page address or the model's text.
                     log::line("[ingest]", "model summary failed (" + std::to_string(outcome.status) +
                                               "); answering the extraction");
                 }
             }
             sendJson(res, 200,
                      Json{{"url", page.finalUrl},
                           {"source", source},
                           {"parsedContent", parsed},
                           {"page", pageDetails(extracted)}});
         });
}

} // namespace brimvale::service
