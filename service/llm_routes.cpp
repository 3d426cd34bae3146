// SPDX-License-Identifier: MIT
#include "service/llm_routes.h"

namespace brimvale::service {

void registerLlmRoutes(httplib::Server&, ServiceContext&) {}

} // namespace brimvale::service
