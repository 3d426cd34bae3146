// SPDX-License-Identifier: MIT
#pragma once

#include "service/service_context.h"

#include <httplib.h>

namespace brimvale::service {

// Adds the URL ingest route, whose handler keeps a reference to context.
void registerIngestRoutes(httplib::Server& server, ServiceContext& context);

} // namespace brimvale::service
