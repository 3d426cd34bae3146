// SPDX-License-Identifier: MIT
#pragma once

#include "service/service_context.h"

#include <httplib.h>

namespace brimvale::service {

// /api/backup/library/*: the cloud snapshots (the kept bases) and the salt, read only.
void registerBackupRoutes(httplib::Server& server, ServiceContext& context);

} // namespace brimvale::service
