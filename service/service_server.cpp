// SPDX-License-Identifier: MIT
#include "service/service_server.h"

#include "service/auth_routes.h"
#include "service/backup_routes.h"
#include "service/ingest_routes.h"
#include "service/llm_routes.h"
#include "service/route_support.h"
#include "service/site_routes.h"
#include "service/sync_routes.h"
#include "support/log.h"

#include <chrono>
#include <sys/socket.h>
#include <stdexcept>

namespace brimvale::service {
ServiceServer::ServiceServer(ServiceConfig config)
    : m_config(std::move(config)), m_db(m_config.dbPath), m_accounts(m_db, m_config), m_sync(m_db),
      m_usage(m_db), m_catalog(ProviderCatalog::load(m_config.catalogPath)),
      m_upstream(static_cast<size_t>(upstreamConcurrency(m_config))), m_context{m_config,  m_accounts,
                                                                                m_sync,    m_usage,
                                                                                m_catalog, m_upstream} {
    installCommonHandlers();
    registerAuthRoutes(m_server, m_context);
    registerSyncRoutes(m_server, m_context);
    registerBackupRoutes(m_server, m_context);
    registerLlmRoutes(m_server, m_context);
    registerIngestRoutes(m_server, m_context);
    registerSiteRoutes(m_server, m_context);
}

void ServiceServer::installCommonHandlers() {
    // Each POST route has its own, smaller limit; this bounds the rest.
    m_server.set_payload_max_length(syncUploadBodyLimit(m_config.maxUploadBytes));
    const auto workers = static_cast<size_t>(workerCount(m_config));
    // httplib owns the queue it is handed.
    m_server.new_task_queue = [workers] { return new httplib::ThreadPool(workers); };
    // A connection that goes quiet holds a worker: idle keep-alive connections
    // are closed after a few seconds, silent requests after the read time-out.
    m_server.set_keep_alive_timeout(3);
    m_server.set_read_timeout(std::chrono::seconds(m_config.readTimeoutSeconds));
    m_server.set_write_timeout(std::chrono::seconds(60));

    // Called for every answer of 400 or more; route handlers have written
    // their own {detail}, the rest (unknown path, oversized body) get one here.
    m_server.set_error_handler(
        httplib::Server::HandlerWithResponse([](const httplib::Request&, httplib::Response& res) {
            if (!res.body.empty()) return httplib::Server::HandlerResponse::Unhandled;
            if (res.status == 413) {
                sendError(res, 413, "请求内容超过大小限制");
            } else if (res.status == 404) {
                sendError(res, 404, "未找到");
            } else {
                sendError(res, res.status, "请求失败");
            }
            return httplib::Server::HandlerResponse::Handled;
        }));
    m_server.set_exception_handler(
        [](const httplib::Request& req, httplib::Response& res, std::exception_ptr ep) {
            std::string what = "unknown error";
            try {
                if (ep) std::rethrow_exception(ep);
            } catch (const std::exception& e) {
                what = e.what();
            } catch (...) {
            }
            log::line("[service]", req.method + " " + req.path + " failed: " + what);
            sendError(res, 500, "服务内部错误");
        });
    // One line per request: method, path (no query, no body), status, time.
    m_server.set_logger([](const httplib::Request& req, const httplib::Response& res) {
        log::line("[http]", req.method + " " + req.path + " " + std::to_string(res.status));
    });
}

bool HttpServer::widenBacklog(int backlog) {
    return ::listen(svr_sock_, backlog) == 0;
}

int ServiceServer::bind() {
    int port = m_config.port;
    if (port == 0) {
        port = m_server.bind_to_any_port(m_config.host);
        if (port <= 0) throw std::runtime_error("cannot bind to " + m_config.host);
    } else if (!m_server.bind_to_port(m_config.host, port)) {
        throw std::runtime_error("cannot bind to " + m_config.host + ":" + std::to_string(port));
    }
    if (!m_server.widenBacklog(SOMAXCONN)) log::line("[service]", "cannot widen the listen backlog");
    return port;
}

void ServiceServer::run() {
    m_server.listen_after_bind();
}

void ServiceServer::stop() {
    m_server.stop();
}

} // namespace brimvale::service
