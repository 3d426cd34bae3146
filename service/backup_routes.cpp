// SPDX-License-Identifier: MIT
#include "service/backup_routes.h"

#include "service/auth_routes.h"
#include "service/route_support.h"
#include "support/base64.h"

namespace brimvale::service {

using json::Json;

// Answers three read-only GET requests as JSON: the list of kept snapshots, the salt, and one
// snapshot with its encrypted content. Each handler runs inside guarded, gets the account from
// authenticate first, and passes that account to ctx.sync, so the lookup is made for the caller's
// account. The handlers hold ctx by reference, so the context has to live as long as the server
// does.
void registerBackupRoutes(httplib::Server& server, ServiceContext& ctx) {
    server.Get("/api/backup/library/list",
               guarded([&ctx](const httplib::Request& req, httplib::Response& res) {
                   const std::string account = authenticate(ctx.accounts, req);
                   Json list = Json::array();
                   for (const auto& b : ctx.sync.bases(account))
                       list.push_back(Json{{"id", b.id},
                                           {"createdAt", b.createdAt},
                                           {"sizeBytes", b.sizeBytes},
                                           {"libraryId", b.libraryId},
                                           {"seq", b.seq}});
                   sendJson(res, 200, Json{{"snapshots", std::move(list)}});
               }));

    server.Get("/api/backup/library/salt",
               guarded([&ctx](const httplib::Request& req, httplib::Response& res) {
                   const std::string account = authenticate(ctx.accounts, req);
                   const auto salt = ctx.sync.salt(account);
                   sendJson(res, 200, Json{{"salt", salt ? Json(*salt) : Json(nullptr)}});
               }));

    // This pattern also matches the paths ending in list and salt. httplib takes the first
    // registered handler that matches, so this route has to stay after the two fixed ones.
    server.Get(R"(/api/backup/library/([^/]+))",
               guarded([&ctx](const httplib::Request& req, httplib::Response& res) {
                   const std::string account = authenticate(ctx.accounts, req);
                   const auto base = ctx.sync.base(account, req.matches[1].str());
                   if (!base) throw HttpError{404, "快照不存在或已被删除"};
                   // The ciphertext is encoded here, while the nonce goes out exactly as it is
                   // held.
                   Json answer{{"id", base->id},
                               {"libraryId", base->libraryId},
                               {"createdAt", base->createdAt},
                               {"sizeBytes", base->sizeBytes},
                               {"encryptedBlobBase64", base64::encode(base->ciphertext)},
                               {"nonceBase64", base->nonce}};
                   // Each wrap field is optional and its key is left out when it is unset, unlike
                   // the salt, which is sent as null.
                   if (base->wraps.wrappedMK) answer["wrappedMKBase64"] = *base->wraps.wrappedMK;
                   if (base->wraps.wrappedMKNonce)
                       answer["wrappedMKNonceBase64"] = *base->wraps.wrappedMKNonce;
                   if (base->wraps.wrappedMKPwd) answer["wrappedMKPwdBase64"] = *base->wraps.wrappedMKPwd;
                   if (base->wraps.wrappedMKPwdNonce)
                       answer["wrappedMKPwdNonceBase64"] = *base->wraps.wrappedMKPwdNonce;
                   sendJson(res, 200, answer);
               }));
}

} // namespace brimvale::service
