// SPDX-License-Identifier: MIT
#pragma once

#include "service/account_store.h"
#include "service/provider_catalog.h"
#include "service/service_config.h"
#include "service/service_context.h"
#include "service/service_db.h"
#include "service/sync_store.h"
#include "service/upstream_slots.h"
#include "service/usage_store.h"

#include <httplib.h>

namespace brimvale::service {

// httplib listens with a backlog of 5: in a burst of new connections the
// rest are dropped and their clients wait a second to try again.
class HttpServer : public httplib::Server {
  public:
    // Once bound; listening again on the socket only changes its backlog.
    bool widenBacklog(int backlog);
};

// The whole service: the database, the stores and the HTTP server with every
// route. bind() then run() (blocking) until stop() from another thread.
class ServiceServer {
  public:
    explicit ServiceServer(ServiceConfig config);

    // The bound port (a free one when the setting is 0); throws when binding fails.
    int bind();
    void run();
    void stop();

  private:
    void installCommonHandlers();

    ServiceConfig m_config;
    ServiceDb m_db;
    AccountStore m_accounts;
    SyncStore m_sync;
    UsageStore m_usage;
    ProviderCatalog m_catalog;
    UpstreamSlots m_upstream;
    ServiceContext m_context;
    HttpServer m_server;
};

} // namespace brimvale::service
