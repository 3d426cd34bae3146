// SPDX-License-Identifier: MIT
#pragma once

#include "service/service_context.h"

#include <httplib.h>

#include <cstdint>

namespace brimvale::service {

// /api/sync/*: state, bases, changesets, media and the account's salt.
void registerSyncRoutes(httplib::Server& server, ServiceContext& context);

// The largest request body of a sync upload of at most maxUploadBytes.
size_t syncUploadBodyLimit(std::uint64_t maxUploadBytes);

} // namespace brimvale::service
