// SPDX-License-Identifier: MIT
#include "service/ingest_routes.h"

namespace brimvale::service {

void registerIngestRoutes(httplib::Server&, ServiceContext&) {}

} // namespace brimvale::service
