// SPDX-License-Identifier: MIT
#pragma once

#include "service/service_context.h"

#include <httplib.h>

#include <string>

namespace brimvale::service {

// /api/config, the update endpoint, and the /terms and /privacy pages.
void registerSiteRoutes(httplib::Server& server, ServiceContext& context);

// Compares dotted versions part by part as numbers (a missing or non-numeric
// part is 0): negative, zero or positive.
int compareVersions(const std::string& a, const std::string& b);

} // namespace brimvale::service
