// SPDX-License-Identifier: MIT
#include "service/llm_routes.h"

#include "service/auth_routes.h"
#include "service/llm_upstream.h"
#include "service/route_support.h"
#include "support/secret_bytes.h"

namespace brimvale::service {
namespace {

using json::Json;

// Serves chat with a language model, a connection test, the caller's monthly usage and the
// provider catalogue. Chat and test build the same kind of call, either from a catalogue provider
// and the caller's key or from the service's own configuration, then take an upstream slot,
// reserve quota if the platform pays, and send it. A reservation is made before the call and kept
// only after success, so that calls running at once cannot overspend. Chat reports trouble as an
// HTTP status, the test mostly as a 200 with success false.
constexpr size_t kMaxMessages = 64;
constexpr const char* kBusy = "模型服务繁忙，请稍后再试";
// Applies to the content of all messages together, in bytes, not to each one.
constexpr size_t kMaxMessageBytes = 4 * 1024 * 1024;
constexpr std::int64_t kMaxTokensLimit = 1'000'000;
// The messages' text, escaped in JSON (up to twice its size) and wrapped.
constexpr size_t kMaxChatBodyBytes = 2 * kMaxMessageBytes + 1024 * 1024;

// Builds a new list with role and content only, so other fields a caller adds to a message are not
// passed on. The limit of 64 is also written out in the error text and has to change with
// kMaxMessages.
Json messagesField(const Json& body) {
    const auto it = body.find("messages");
    if (it == body.end() || !it->is_array() || it->empty() || it->size() > kMaxMessages)
        throw HttpError{400, "messages 必须是 1 到 64 条消息的列表"};
    size_t total = 0;
    Json out = Json::array();
    for (const auto& m : *it) {
        if (!m.is_object() || !member(m, "role").is_string() || !member(m, "content").is_string())
            throw HttpError{400, "每条消息需要字符串 role 和 content"};
        const std::string role = member(m, "role");
        if (role != "system" && role != "user" && role != "assistant")
            throw HttpError{400, "消息 role 只能是 system、user 或 assistant"};
        // Read by reference, because a message can be megabytes long and only its size is needed.
        total += member(m, "content").get_ref<const std::string&>().size();
        out.push_back(Json{{"role", role}, {"content", member(m, "content")}});
    }
    if (total > kMaxMessageBytes) throw HttpError{400, "消息内容过长"};
    return out;
}

// A missing field and an explicit null both leave the temperature unset; 0 and 2 themselves are
// allowed.
std::optional<double> temperatureField(const Json& body) {
    const auto it = body.find("temperature");
    if (it == body.end() || it->is_null()) return std::nullopt;
    // The type is tested first, since get<double> throws on a string such as "hot".
    if (!it->is_number() || it->get<double>() < 0 || it->get<double>() > 2)
        throw HttpError{400, "temperature 必须是 0 到 2 之间的数"};
    return it->get<double>();
}

std::optional<std::int64_t> maxTokensField(const Json& body) {
    const auto it = body.find("maxTokens");
    if (it == body.end() || it->is_null()) return std::nullopt;
    // A number written as 16000.0 is a float in JSON and is refused. An unsigned value too large
    // for int64 turns negative in the conversion and fails the lower bound.
    if (!it->is_number_integer() || it->get<std::int64_t>() < 1 || it->get<std::int64_t>() > kMaxTokensLimit)
        throw HttpError{400, "maxTokens 必须是正整数"};
    return it->get<std::int64_t>();
}

// The key is not part of the condition, so a model server that needs none can be configured.
bool platformConfigured(const ServiceConfig& config) {
    return !config.llmBaseUrl.empty() && !config.llmModel.empty();
}

// "/v1//" becomes "/v1"; a value of slashes alone becomes empty.
std::string trimmedBase(std::string url) {
    while (!url.empty() && url.back() == '/')
        url.pop_back();
    return url;
}

// The own-key target: a catalogue provider (never a caller-given address),
// the requested or first model, and the caller's key.
ChatCall byokCall(const ServiceContext& ctx, const Json& body, bool testOnly) {
    const auto providerSlug = optionalText(body, "provider");
    if (!providerSlug || providerSlug->empty()) throw HttpError{400, "自带密钥模式需要选择服务商"};
    // Points into the catalogue; what the call needs is copied out, so the call does not depend on
    // the pointer.
    const Provider* provider = ctx.catalog.find(*providerSlug);
    if (!provider) throw HttpError{400, "未知的服务商：" + *providerSlug};
    ChatCall call;
    call.baseUrl = provider->baseUrl;
    // A connection test ignores the requested model and takes the provider's first.
    std::optional<std::string> model = testOnly ? std::nullopt : optionalText(body, "model");
    // An empty name counts as none. A provider that lists no models is refused only here, so it
    // still works when the caller names one.
    if (!model || model->empty()) {
        if (provider->models.empty()) throw HttpError{400, "该服务商没有可用模型"};
        model = provider->models.front().slug;
    }
    // The name need not be in the catalogue, so its length is the only check on it.
    if (model->size() > 200) throw HttpError{400, "model 过长"};
    call.model = *model;
    // A listed model brings its own cap: for one with 8192, a request for 16000 tokens goes out as
    // 8192. An unlisted model leaves the limit at its default.
    for (const auto& known : provider->models)
        if (known.slug == call.model) call.outputLimit = known.maxOutputTokens;
    call.apiKey = optionalText(body, "apiKey").value_or("");
    // Checked after the key is read, because some providers, such as a local one, work without it.
    if (call.apiKey.empty() && !provider->keyOptional) throw HttpError{400, "自带密钥模式需要 apiKey"};
    return call;
}

// The base address is trimmed here because it comes from configuration; a catalogue address is
// used as it stands.
ChatCall platformCall(const ServiceConfig& config) {
    ChatCall call;
    call.baseUrl = trimmedBase(config.llmBaseUrl);
    call.model = config.llmModel;
    call.apiKey = config.llmApiKey;
    call.outputLimit = config.llmMaxOutputTokens;
    return call;
}

} // namespace

void registerLlmRoutes(httplib::Server& server, ServiceContext& ctx) {
    // Handed to post beside the body limit. The handler authenticates again because it needs the
    // account, which this check discards.
    const auto signedIn = [&ctx](const httplib::Request& req) { authenticate(ctx.accounts, req); };
    post(server, "/api/llm/chat", {kMaxChatBodyBytes, signedIn},
         [&ctx](const httplib::Request& req, httplib::Response& res) {
             const std::string account = authenticate(ctx.accounts, req);
             // Not const, because the key inside is wiped in place further down.
             Json body = parseObjectBody(req);
             const std::string mode = optionalText(body, "mode").value_or("platform");
             if (mode != "platform" && mode != "byok") throw HttpError{400, "mode 只能是 platform 或 byok"};

             ChatCall call;
             if (mode == "byok") {
                 call = byokCall(ctx, body, false);
             } else {
                 // A service without a model is not the caller's mistake, hence 503 and the advice
                 // to use an own key.
                 if (!platformConfigured(ctx.config))
                     throw HttpError{503, "平台模型未配置，请改用自带密钥模式"};
                 call = platformCall(ctx.config);
             }
             call.messages = messagesField(body);
             call.temperature = temperatureField(body);
             call.maxTokens = maxTokensField(body);
             // Must follow byokCall, which reads the key from the body. From here on the call's
             // copy is the one in use.
             if (auto it = body.find("apiKey"); it != body.end() && it->is_string())
                 wipe(it->get_ref<std::string&>());

             // Taken before the quota is touched, so a busy service reserves nothing.
             const auto slot = ctx.upstream.tryTake();
             std::optional<UsageReservation> charge;
             if (slot && mode == "platform")
                 charge = UsageReservation::take(ctx.usage, account, ctx.config.llmMonthlyQuota);
             // Both refusals share this branch so that the key is wiped before either throw.
             // Without a slot no reservation was tried, so the missing slot is reported first.
             if (!slot || (mode == "platform" && !charge)) {
                 wipe(call.apiKey);
                 if (!slot) throw HttpError{503, kBusy};
                 throw HttpError{429, "本月平台额度已用完"};
             }
             const ChatOutcome outcome = callChat(call);
             // Wiped before the outcome is looked at, which covers success and failure alike.
             wipe(call.apiKey);
             if (!outcome.ok) {
                 // The upstream status is translated, not repeated: an upstream 401 becomes 403,
                 // since the client reads 401 as an expired session.
                 const auto [status, detail] = chatFailureAnswer(outcome);
                 throw HttpError{status, detail};
             }
             // Empty for own-key calls, which are not counted. On the failure path above, the
             // reservation is never kept and the use is given back.
             if (charge) charge->keep();
             sendJson(res, 200, Json{{"content", outcome.content}});
         });

    // A setup problem or a failed call is a test result here, so it comes back as 200 with success
    // false and a text. A missing sign-in or a malformed body still gives an error status.
    post(
        server, "/api/llm/test", {kSmallBodyBytes},
        [&ctx](const httplib::Request& req, httplib::Response& res) {
            const std::string account = authenticate(ctx.accounts, req);
            const Json body = parseObjectBody(req);
            const std::string apiKey = optionalText(body, "apiKey").value_or("");
            const std::string providerSlug = optionalText(body, "provider").value_or("");
            const Provider* provider = providerSlug.empty() ? nullptr : ctx.catalog.find(providerSlug);

            ChatCall call;
            bool platform = false;
            // A key, or a provider that needs none, selects the own-key path. A provider that does
            // need a key, sent without one, leads to the platform test instead.
            if (!apiKey.empty() || (provider && provider->keyOptional)) {
                if (providerSlug.empty())
                    return sendJson(res, 200, Json{{"success", false}, {"error", "请先选择服务商"}});
                if (!provider)
                    return sendJson(res, 200,
                                    Json{{"success", false}, {"error", "未知的服务商：" + providerSlug}});
                // byokCall reports problems by throwing, as chat wants; here the same text becomes
                // the test's result.
                try {
                    call = byokCall(ctx, body, true);
                } catch (const HttpError& e) {
                    return sendJson(res, 200, Json{{"success", false}, {"error", e.detail}});
                }
            } else {
                if (!platformConfigured(ctx.config))
                    return sendJson(res, 200, Json{{"success", false}, {"error", "平台模型未配置"}});
                call = platformCall(ctx.config);
                platform = true;
            }
            // A one-word message and a cap of 8 tokens keep the test cheap, as only success or
            // failure matters.
            call.messages = Json::array({Json{{"role", "user"}, {"content", "ping"}}});
            call.maxTokens = 8;
            const auto slot = ctx.upstream.tryTake();
            if (!slot)
                return sendJson(res, 200, Json{{"success", false}, {"error", std::string("[503] ") + kBusy}});
            // A test on the platform's key is a platform call like any other.
            std::optional<UsageReservation> charge;
            if (platform) {
                charge = UsageReservation::take(ctx.usage, account, ctx.config.llmMonthlyQuota);
                if (!charge)
                    return sendJson(res, 200,
                                    Json{{"success", false}, {"error", "[429] 本月平台额度已用完"}});
            }
            const ChatOutcome outcome = callChat(call);
            wipe(call.apiKey);
            // Kept before the replies below, both of which leave the handler.
            if (outcome.ok && charge) charge->keep();
            if (outcome.ok) return sendJson(res, 200, Json{{"success", true}});
            sendJson(res, 200, Json{{"success", false}, {"error", testFailureText(outcome)}});
        });

    server.Get(
        "/api/llm/usage", guarded([&ctx](const httplib::Request& req, httplib::Response& res) {
            const std::string account = authenticate(ctx.accounts, req);
            // Read once, so that the count and the month in the reply belong together even when
            // the month turns during the request.
            const std::string month = UsageStore::currentMonth();
            // Zero or less means no limit. With a quota of 2 and 3 used, which a lowered quota can
            // cause, remaining is held at 0, because the difference of -1 would read as no limit.
            const std::int64_t quota = ctx.config.llmMonthlyQuota;
            const std::int64_t used = ctx.usage.used(account, month);
            // No limit: remaining is -1.
            const std::int64_t remaining = quota > 0 ? std::max<std::int64_t>(0, quota - used) : -1;
            sendJson(
                res, 200,
                Json{{"quota", quota}, {"used", used}, {"remaining", remaining}, {"currentMonth", month}});
        }));

    // Needs no sign-in, unlike the other routes here.
    server.Get("/api/platform/catalog", guarded([&ctx](const httplib::Request&, httplib::Response& res) {
                   sendJson(res, 200, ctx.catalog.toPublicJson());
               }));
}

} // namespace brimvale::service
