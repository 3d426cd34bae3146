// SPDX-License-Identifier: MIT
#pragma once

#include "service/service_context.h"

#include <httplib.h>

namespace brimvale::service {

// /api/sync/*: state, bases, changesets, media and the account's salt.
void registerSyncRoutes(httplib::Server& server, ServiceContext& context);

} // namespace brimvale::service
