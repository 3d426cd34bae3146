// SPDX-License-Identifier: MIT
#pragma once

#include "service/account_store.h"
#include "service/provider_catalog.h"
#include "service/service_config.h"
#include "service/sync_store.h"
#include "service/upstream_slots.h"
#include "service/usage_store.h"

namespace brimvale::service {

// What the route groups share; owned by ServiceServer.
struct ServiceContext {
    const ServiceConfig& config;
    AccountStore& accounts;
    SyncStore& sync;
    UsageStore& usage;
    const ProviderCatalog& catalog;
    UpstreamSlots& upstream;
};

} // namespace brimvale::service
