// SPDX-License-Identifier: MIT
#pragma once

#include "service/service_context.h"

#include <httplib.h>

#include <string>

namespace brimvale::service {

// /api/auth/*: register, login, refresh, me, logout.
void registerAuthRoutes(httplib::Server& server, ServiceContext& context);

// The account of the request's bearer access token; HttpError 401 when it is
// missing, unknown, expired or revoked.
std::string authenticate(AccountStore& accounts, const httplib::Request& req);

} // namespace brimvale::service
