// SPDX-License-Identifier: MIT
// Request bodies the service takes from anyone: sign-up, sign-in, token
// renewal, sync uploads and page ingest, dispatched through the real routes
// without a socket. The first byte picks the route, the rest is the body.
// A well-formed or malformed body gets a 2xx or a 4xx/503 answer; a 500
// means a body reached code that did not expect it.
#include "fuzz_input.h"
#include "service/account_store.h"
#include "service/auth_routes.h"
#include "service/ingest_routes.h"
#include "service/provider_catalog.h"
#include "service/service_context.h"
#include "service/service_db.h"
#include "service/sync_routes.h"
#include "service/sync_store.h"
#include "service/upstream_slots.h"
#include "service/usage_store.h"
#include "support/log.h"
#include "testing/temp_dir.h"

#include <httplib.h>

#include <array>
#include <cstdio>
#include <cstdlib>

using namespace brimvale;
using namespace brimvale::service;

namespace {

// process_request is how httplib serves one request from any stream.
class DirectServer : public httplib::Server {
  public:
    int serve(const std::string& request) {
        httplib::detail::BufferStream stream;
        stream.write(request.data(), request.size());
        bool closed = false;
        m_status = 0;
        process_request(stream, true, closed, [](httplib::Request&) {});
        m_answer = stream.get_buffer().substr(request.size());
        return m_status;
    }
    void record(int status) { m_status = status; }
    const std::string& answer() const { return m_answer; }

  private:
    int m_status = 0;
    std::string m_answer;
};

struct Service {
    testing::TempDir dir;
    ServiceConfig config = [this] {
        ServiceConfig c;
        c.dbPath = dir.file("service.sqlite3");
        c.passwordHashCost = "min";
        c.maxUploadBytes = 64 * 1024;
        return c;
    }();
    ServiceDb db{config.dbPath};
    AccountStore accounts{db, config};
    SyncStore sync{db};
    UsageStore usage{db};
    ProviderCatalog catalog = ProviderCatalog::load("");
    UpstreamSlots upstream{0}; // ingest stops before fetching anything
    ServiceContext context{config, accounts, sync, usage, catalog, upstream};
    DirectServer server;
    std::string token;

    Service() {
        log::setSink([](const std::string&) {});
        server.set_payload_max_length(syncUploadBodyLimit(config.maxUploadBytes));
        server.set_logger(
            [this](const httplib::Request&, const httplib::Response& res) { server.record(res.status); });
        registerAuthRoutes(server, context);
        registerSyncRoutes(server, context);
        registerIngestRoutes(server, context);
        const std::string body = R"({"email":"fuzz@example.com","password":"fuzz-password"})";
        if (server.serve(request("/api/auth/register", body, false)) != 201) std::abort();
        const auto answer = json::parse(server.answer().substr(server.answer().find("\r\n\r\n") + 4));
        token = answer->at("access_token").get<std::string>();
    }

    std::string request(const std::string& path, std::string_view body, bool signedIn) const {
        std::string text =
            "POST " + path + " HTTP/1.1\r\nHost: localhost\r\nContent-Type: application/json\r\n";
        if (signedIn) text += "Authorization: Bearer " + token + "\r\n";
        text += "Content-Length: " + std::to_string(body.size()) + "\r\n\r\n";
        text.append(body);
        return text;
    }
};

constexpr std::array kRoutes = {
    "/api/auth/register", "/api/auth/login", "/api/auth/refresh", "/api/sync/changesets",
    "/api/sync/base",     "/api/sync/media", "/api/sync/salt",    "/api/ingest/url",
};

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, size_t size) {
    static Service service;
    if (size == 0) return 0;
    const std::string path = kRoutes[data[0] % kRoutes.size()];
    const int status = service.server.serve(service.request(path, fuzz::text(data + 1, size - 1), true));
    if (status >= 500 && status != 503) {
        std::fprintf(stderr, "%s answered %d: %s\n", path.c_str(), status, service.server.answer().c_str());
        std::abort();
    }
    return 0;
}
