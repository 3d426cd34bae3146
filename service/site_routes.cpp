// SPDX-License-Identifier: MIT
#include "service/site_routes.h"

#include "service/route_support.h"
#include "support/file_io.h"
#include "support/log.h"

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <memory>
#include <vector>

namespace brimvale::service {
namespace {

using json::Json;

// Answers the site-level GET requests: the minimum supported version, update checks, release
// downloads and the two legal pages. An update check turns target and arch into a description file
// name, looks for a usable download there and then in latest.json, and compares versions to choose
// between 200 and 204. The handlers keep nothing between requests; they read the releases folder
// named in the context each time, so new files take effect without a restart. Version comparison
// rests on versionParts, which yields exactly three numbers: "1.2" becomes 1, 2, 0.
std::vector<long> versionParts(const std::string& version) {
    std::vector<long> parts;
    size_t pos = 0;
    while (parts.size() < 3) {
        const size_t dot = version.find('.', pos);
        const std::string part =
            version.substr(pos, dot == std::string::npos ? std::string::npos : dot - pos);
        long value = 0;
        // At most nine digits count as a number, so the value fits even a 32-bit long and stol
        // can't throw; a longer or empty part stays 0.
        bool numeric = !part.empty() && part.size() < 10;
        for (char c : part)
            numeric = numeric && c >= '0' && c <= '9';
        if (numeric) value = std::stol(part);
        parts.push_back(value);
        if (dot == std::string::npos) break;
        pos = dot + 1;
    }
    parts.resize(3, 0);
    return parts;
}

// Both pointers refer to string literals. renderLegal inserts them into the HTML unescaped, so new
// text must already be valid markup.
struct LegalPage {
    const char* title;
    const char* body; // HTML paragraphs
};

const LegalPage kTerms{
    "服务条款",
    "<p>欢迎使用 Brimvale。本服务为 Brimvale 桌面端提供账号、加密同步、云端快照、大模型代理和网页抓取。</p>"
    "<h2>账号</h2><p>你对账号下的活动负责，请妥善保管密码与恢复凭据。我们无法替你找回加密数据的密钥。</p>"
    "<h2>内容</h2><p>你的档案存放在你的设备上；同步与快照只上传加密后的数据，服务端无法读取其内容。</p>"
    "<h2>大模型功能</h2><p>平台密钥模式有每月用量配额；自带密钥模式的费用由你与模型服务商结算。</p>"
    "<h2>变更</h2><p>条款变更时会在此页面公布。</p>"};

const LegalPage kPrivacy{
    "隐私政策",
    "<p>我们只收集提供服务所必需的信息。</p>"
    "<h2>我们保存什么</h2><p>邮箱、可选昵称、密码的不可逆哈希、登录令牌的哈希、加密后的同步数据与媒体文件、"
    "每月的大模型调用次数。</p>"
    "<h2>我们不保存什么</h2><p>档案明文、主密钥、恢复密码、恢复短语、你自带的 API Key。"
    "发送给大模型的内容只转发给所选服务商，不被保存。</p>"
    "<h2>日志</h2><p>请求日志只记录方法、路径和状态，不含请求内容与任何密钥。</p>"};

// Builds the whole page in memory. With embed set the navigation bar is left out and the rest
// stays the same.
std::string renderLegal(const LegalPage& page, bool embed) {
    std::string html = "<!doctype html><html lang=\"zh-CN\"><head><meta charset=\"utf-8\">"
                       "<meta name=\"viewport\" content=\"width=device-width, initial-scale=1\">"
                       "<title>Brimvale · ";
    html += page.title;
    html +=
        "</title><style>body{font-family:system-ui,sans-serif;max-width:44rem;margin:0 auto;padding:1.5rem;"
        "line-height:1.7;color:#222}nav{display:flex;gap:1rem;padding-bottom:1rem;border-bottom:1px solid "
        "#ddd}"
        "nav a{color:#b4531f;text-decoration:none}</style></head><body>";
    if (!embed)
        html += "<nav class=\"site-nav\"><a href=\"/\">Brimvale</a><a href=\"/terms\">服务条款</a>"
                "<a href=\"/privacy\">隐私政策</a></nav>";
    html += "<main><h1>";
    html += page.title;
    html += "</h1>";
    html += page.body;
    html += "</main></body></html>";
    return html;
}

// A download the host can install: a non-empty URL and signature.
bool hasDownload(const Json& entry) {
    // The type is tested before get_ref, which throws on a value that isn't a string; keep that
    // order in the condition below.
    const Json& url = member(entry, "url");
    const Json& signature = member(entry, "signature");
    return url.is_string() && !url.get_ref<const std::string&>().empty() && signature.is_string() &&
           !signature.get_ref<const std::string&>().empty();
}

} // namespace

// The first differing part decides, from left to right: 1.10.0 against 1.9.9 ties on 1, then 10 >
// 9 gives 1. A fourth part is ignored.
int compareVersions(const std::string& a, const std::string& b) {
    const auto pa = versionParts(a), pb = versionParts(b);
    for (size_t i = 0; i < 3; ++i)
        if (pa[i] != pb[i]) return pa[i] < pb[i] ? -1 : 1;
    return 0;
}

// The handlers keep a reference to ctx, so it must outlive the server; ServiceServer declares its
// context before the server for that order of destruction.
void registerSiteRoutes(httplib::Server& server, ServiceContext& ctx) {
    server.Get("/api/config", guarded([&ctx](const httplib::Request&, httplib::Response& res) {
                   sendJson(res, 200, Json{{"min_supported_version", ctx.config.minSupportedVersion}});
               }));

    // The releases folder holds release descriptions as written by the release
    // process: "<target>-<arch>.json" or "latest.json". A description newer than
    // the caller's version is served byte for byte; the service signs nothing.
    server.Get(R"(/api/updates/([^/]+)/([^/]+)/([^/]+))",
               guarded([&ctx](const httplib::Request& req, httplib::Response& res) {
                   const std::string target = req.matches[1].str(), arch = req.matches[2].str(),
                                     current = req.matches[3].str();
                   if (!isPlainId(target) || !isPlainId(arch) || !isPlainId(current))
                       throw HttpError{400, "更新请求格式不正确"};
                   // 204 means no update and is set up front, so each plain return below, and
                   // running out of candidates, gives that answer.
                   res.status = 204;
                   if (ctx.config.releasesDir.empty()) return;
                   const std::string platform = target + "-" + arch;
                   // The platform's own file goes first, for example windows-x86_64.json, and
                   // latest.json is the fallback. A platform name contains a dash, so the two
                   // names can't coincide.
                   for (const std::string& name : {platform + ".json", std::string("latest.json")}) {
                       const auto text = files::read(ctx.config.releasesDir + "/" + name, 1024 * 1024);
                       if (!text) continue;
                       const auto description = json::parse(*text);
                       if (!description || !description->is_object() ||
                           !member(*description, "version").is_string()) {
                           log::line("[updates]", name + " has no version; skipped");
                           continue;
                       }
                       // A top-level download counts only in the platform's own file;
                       // latest.json serves a caller only through its platforms map.
                       const bool ownFile = name != "latest.json";
                       if (!hasDownload(member(member(*description, "platforms"), platform.c_str())) &&
                           !(ownFile && hasDownload(*description)))
                           continue;
                       // The first description with a download for this caller settles the matter:
                       // if it isn't newer, latest.json is not consulted after it. Equal versions
                       // compare as 0 and give 204.
                       if (compareVersions(member(*description, "version").get<std::string>(), current) <= 0)
                           return;
                       res.status = 200;
                       res.set_content(*text, "application/json; charset=utf-8");
                       return;
                   }
               }));

    // The bundles beside the descriptions, so a self-hoster needs no other web
    // server. Plain names in the folder only; nothing below it.
    server.Get(R"(/api/updates/files/([^/]+))", [&ctx](const httplib::Request& req, httplib::Response& res) {
        const std::string name = req.matches[1].str();
        std::error_code ec;
        const std::filesystem::path path = std::filesystem::path(ctx.config.releasesDir) / name;
        // The name is checked before the file system is asked about it. The error_code overload
        // reports failure through its result instead of throwing, and a directory is not a regular
        // file, so both end in 404.
        if (ctx.config.releasesDir.empty() || !isPlainId(name) || !std::filesystem::is_regular_file(path, ec)) {
            sendJson(res, 404, Json{{"detail", "没有这个文件"}});
            return;
        }
        // httplib calls the content provider after this handler has returned, so the provider must
        // own the stream. The shared_ptr also makes the lambda copyable, which std::function
        // requires and an ifstream alone would not allow.
        auto file = std::make_shared<std::ifstream>(path, std::ios::binary);
        const auto size = std::filesystem::file_size(path, ec);
        // Opening and sizing can still fail after the check above; this is the last point where a
        // 404 can be sent instead of file data.
        if (!*file || ec) {
            sendJson(res, 404, Json{{"detail", "没有这个文件"}});
            return;
        }
        res.set_content_provider(size, "application/octet-stream",
                                 [file](size_t offset, size_t length, httplib::DataSink& sink) {
                                     // Each call sends at most 64 KiB and httplib calls again with
                                     // a larger offset: 100000 bytes go out as 65536 and then
                                     // 34464.
                                     char buffer[65536];
                                     file->seekg(static_cast<std::streamoff>(offset));
                                     file->read(buffer, static_cast<std::streamsize>(std::min(length, sizeof buffer)));
                                     const auto n = file->gcount();
                                     // Nothing read although bytes are still owed, as when the
                                     // file has shrunk; false makes httplib abandon the transfer.
                                     if (n <= 0) return false;
                                     return sink.write(buffer, static_cast<size_t>(n));
                                 });
    });

    for (const auto& [path, page] : {std::pair{"/terms", &kTerms}, std::pair{"/privacy", &kPrivacy}}) {
        // A structured binding can't be captured portably before C++20, hence the plain pointer.
        // It points at a namespace-scope constant, so it stays valid after the loop.
        const LegalPage* p = page;
        server.Get(path, [p](const httplib::Request& req, httplib::Response& res) {
            res.set_content(renderLegal(*p, req.get_param_value("embed") == "1"), "text/html; charset=utf-8");
        });
    }
}

} // namespace brimvale::service
