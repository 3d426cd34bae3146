// SPDX-License-Identifier: MIT
#pragma once

#include "service/service_context.h"

#include <httplib.h>

namespace brimvale::service {

// Adds the chat, connection test, usage and catalogue routes, which reference context.
void registerLlmRoutes(httplib::Server& server, ServiceContext& context);

} // namespace brimvale::service
