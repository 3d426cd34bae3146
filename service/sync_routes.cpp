// SPDX-License-Identifier: MIT
#include "service/sync_routes.h"

#include "service/auth_routes.h"
#include "service/route_support.h"
#include "support/base64.h"

#include <charconv>

namespace brimvale::service {
namespace {

using json::Json;

// Exposes the sync store over HTTP: accounts upload and fetch encrypted bases, changesets and
// media, and register a salt. Each handler authenticates first, checks its input with the field
// helpers, calls ctx.sync with the account, and turns the result into JSON. The helpers throw
// HttpError on bad input, so an upload reaches the store only after all its fields have passed.
// Ciphertext is decoded to raw bytes for the store and encoded again on the way out, while nonces,
// wraps and the salt stay the base64 text the client sent. Nothing here decrypts.
constexpr size_t kNonceBytes = 12;
// The shortest ciphertext accepted; see ciphertextField.
constexpr size_t kTagBytes = 16;
// Length of the salt after decoding, which is 24 base64 characters with padding.
constexpr size_t kSaltBytes = 16;

// For uploads, where the id is in the JSON body; libraryIdQuery applies the same rule to GET
// requests.
std::string libraryIdField(const Json& body) {
    const std::string id = requireText(body, "libraryId");
    if (!isPlainId(id)) throw HttpError{400, "libraryId 格式不正确"};
    return id;
}

std::string libraryIdQuery(const httplib::Request& req) {
    const std::string id = requireQuery(req, "libraryId");
    if (!isPlainId(id)) throw HttpError{400, "libraryId 格式不正确"};
    return id;
}

// Decodes only to check the length and returns the text as received. Twelve bytes are 16 base64
// characters.
std::string nonceField(const Json& body, const char* key) {
    const std::string nonce = requireText(body, key);
    const auto bytes = base64::decode(nonce);
    if (!bytes || bytes->size() != kNonceBytes)
        throw HttpError{400, std::string(key) + " 必须是 12 字节的 base64"};
    return nonce;
}

// The ciphertext as raw bytes, checked against the size limit and, when the
// body states one, its sizeBytes.
std::string ciphertextField(const Json& body, std::uint64_t maxBytes, bool sizeRequired) {
    const std::string text = requireText(body, "ciphertextBase64");
    // A cheap estimate that refuses oversized text before it is decoded; the 3 spare bytes allow
    // for rounding and padding. With a limit of 100, 100 bytes arrive as 136 characters, estimated
    // at 102, and pass; 103 bytes arrive as 140, estimated at 105, and are refused.
    if (text.size() / 4 * 3 > maxBytes + 3) throw HttpError{400, "上传内容超过大小限制"};
    const auto bytes = base64::decode(text);
    if (!bytes) throw HttpError{400, "ciphertextBase64 不是有效的 base64"};
    // The exact check. With a limit of 100, 101 bytes also make 136 characters and get past the
    // estimate, so they are caught only here.
    if (bytes->size() > maxBytes) throw HttpError{400, "上传内容超过大小限制"};
    if (bytes->size() < kTagBytes) throw HttpError{400, "密文过短"};
    // An explicit null counts as absent. Bases and changesets must state the size, while media may
    // leave it out.
    const auto size = body.find("sizeBytes");
    if (size == body.end() || size->is_null()) {
        if (sizeRequired) throw HttpError{400, "缺少字段 sizeBytes"};
    } else if (!size->is_number_integer() ||
               size->get<std::int64_t>() != static_cast<std::int64_t>(bytes->size())) {
        // A stated size is checked even where it is optional. It must be a JSON integer, so 16.0
        // is refused for a 16-byte ciphertext.
        throw HttpError{400, "sizeBytes 与密文长度不符"};
    }
    // The string is a byte container: built from the iterators, it keeps zero bytes and the full
    // length.
    return std::string(bytes->begin(), bytes->end());
}

// Absent and empty both mean no wrap; anything else must decode as base64 and is returned still
// encoded.
std::optional<std::string> wrapField(const Json& body, const char* key) {
    auto value = optionalText(body, key);
    if (!value || value->empty()) return std::nullopt;
    if (!base64::decode(*value)) throw HttpError{400, std::string(key) + " 不是有效的 base64"};
    return value;
}

// Collects two optional pairs, each a wrapped key with its nonce. Either pair, both or neither may
// be given, but not half of one.
BaseWraps wrapFields(const Json& body) {
    BaseWraps wraps{wrapField(body, "wrappedMKBase64"), wrapField(body, "wrappedMKNonceBase64"),
                    wrapField(body, "wrappedMKPwdBase64"), wrapField(body, "wrappedMKPwdNonceBase64")};
    // wrapField has already turned empty strings into nullopt, so a key sent with an empty nonce
    // is refused here as well.
    if (wraps.wrappedMK.has_value() != wraps.wrappedMKNonce.has_value())
        throw HttpError{400, "wrappedMKBase64 与 wrappedMKNonceBase64 必须同时提供"};
    if (wraps.wrappedMKPwd.has_value() != wraps.wrappedMKPwdNonce.has_value())
        throw HttpError{400, "wrappedMKPwdBase64 与 wrappedMKPwdNonceBase64 必须同时提供"};
    return wraps;
}

// A missing or empty parameter means 0, the start of the sequence.
std::int64_t afterSeqQuery(const httplib::Request& req) {
    const std::string text = req.get_param_value("afterSeq");
    if (text.empty()) return 0;
    std::int64_t value = 0;
    const auto [ptr, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
    // The whole text must be consumed: "12x" stops at the x, "+5" doesn't parse, and a number too
    // large for 64 bits sets ec. All of them give 400, as does a negative value.
    if (ec != std::errc() || ptr != text.data() + text.size() || value < 0)
        throw HttpError{400, "afterSeq 必须是非负整数"};
    return value;
}

// The metadata shared by bases and changesets, without libraryId; the upload handlers add that
// themselves.
Json baseInfoJson(const BaseInfo& info) {
    return Json{
        {"id", info.id}, {"seq", info.seq}, {"createdAt", info.createdAt}, {"sizeBytes", info.sizeBytes}};
}

} // namespace

// Base64 turns 3 bytes into 4 characters, and the extra 4 covers the part group lost in the
// division: for 100 bytes, 33 * 4 + 4 = 136, the exact encoded length. 1 MiB is added for the
// other fields. ServiceServer uses the same value as the server-wide limit, so raising it for the
// routes alone would have no effect.
size_t syncUploadBodyLimit(std::uint64_t maxUploadBytes) {
    // Room for the JSON and base64 around an upload of the largest allowed size.
    return static_cast<size_t>(maxUploadBytes / 3 * 4 + 4 + 1024 * 1024);
}

// The handlers hold ctx by reference, so it must outlive the server. The upload limit is copied
// into them when the routes are registered.
void registerSyncRoutes(httplib::Server& server, ServiceContext& ctx) {
    const std::uint64_t maxBytes = ctx.config.maxUploadBytes;
    // Shared by the three upload routes. The callback discards the account that authenticate
    // returns, so each handler calls authenticate again to learn whose data it is writing.
    const BodyPolicy upload{syncUploadBodyLimit(maxBytes),
                            [&ctx](const httplib::Request& req) { authenticate(ctx.accounts, req); }};

    server.Get("/api/sync/state", guarded([&ctx](const httplib::Request& req, httplib::Response& res) {
                   const std::string account = authenticate(ctx.accounts, req);
                   std::optional<std::string> libraryId;
                   // An empty libraryId is treated like a missing one and leaves the choice to the
                   // store; a non-empty one must be a plain id.
                   if (req.has_param("libraryId") && !req.get_param_value("libraryId").empty())
                       libraryId = libraryIdQuery(req);
                   const LibraryState state = ctx.sync.state(account, libraryId);
                   // With no base or library the key is still present, with the value null, so
                   // clients can count on all three keys.
                   sendJson(res, 200,
                            Json{{"base", state.base ? baseInfoJson(*state.base) : Json(nullptr)},
                                 {"latestSeq", state.latestSeq},
                                 {"libraryId", state.libraryId ? Json(*state.libraryId) : Json(nullptr)}});
               }));

    post(server, "/api/sync/base", upload,
         [&ctx, maxBytes](const httplib::Request& req, httplib::Response& res) {
             const std::string account = authenticate(ctx.accounts, req);
             const Json body = parseObjectBody(req);
             const std::string libraryId = libraryIdField(body);
             const std::string nonce = nonceField(body, "nonce");
             const std::string ciphertext = ciphertextField(body, maxBytes, true);
             const BaseWraps wraps = wrapFields(body);
             // A base may name the highest sequence number it covers; one that
             // misses a later changeset would hide it from devices starting there.
             std::optional<std::int64_t> coversSeq;
             // Absent or null leaves coversSeq unset, which is not the same as 0: the store is
             // told whether the client made a claim at all.
             if (const auto covers = body.find("coversSeq"); covers != body.end() && !covers->is_null()) {
                 if (!covers->is_number_integer() || covers->get<std::int64_t>() < 0)
                     throw HttpError{400, "coversSeq 必须是非负整数"};
                 coversSeq = covers->get<std::int64_t>();
             }
             // Declared outside the try block because the answer below needs it.
             BaseInfo info;
             try {
                 info = ctx.sync.addBase(account, libraryId, nonce, ciphertext, wraps, coversSeq);
             } catch (const StaleBase& stale) {
                 // The store refuses a base that is behind its changesets. The 409 carries the
                 // latest sequence number so the client can see how far it has to pull before it
                 // tries again.
                 throw HttpError{409, "云端已有更新的变更(序号 " + std::to_string(stale.latestSeq) +
                                          "),请先拉取后再上传基线"};
             }
             Json answer = baseInfoJson(info);
             answer["libraryId"] = libraryId;
             sendJson(res, 200, answer);
         });

    server.Get(R"(/api/sync/base/([^/]+))",
               guarded([&ctx](const httplib::Request& req, httplib::Response& res) {
                   const std::string account = authenticate(ctx.accounts, req);
                   // The lookup takes the account along with the id, and a base that isn't found
                   // gives 404.
                   const auto base = ctx.sync.base(account, req.matches[1].str());
                   if (!base) throw HttpError{404, "云端数据不存在"};
                   Json answer{{"id", base->id},
                               {"libraryId", base->libraryId},
                               {"seq", base->seq},
                               {"createdAt", base->createdAt},
                               {"sizeBytes", base->sizeBytes},
                               {"nonce", base->nonce},
                               {"ciphertextBase64", base64::encode(base->ciphertext)}};
                   // Missing wraps are left out rather than sent as null.
                   if (base->wraps.wrappedMK) answer["wrappedMKBase64"] = *base->wraps.wrappedMK;
                   if (base->wraps.wrappedMKNonce)
                       answer["wrappedMKNonceBase64"] = *base->wraps.wrappedMKNonce;
                   if (base->wraps.wrappedMKPwd) answer["wrappedMKPwdBase64"] = *base->wraps.wrappedMKPwd;
                   if (base->wraps.wrappedMKPwdNonce)
                       answer["wrappedMKPwdNonceBase64"] = *base->wraps.wrappedMKPwdNonce;
                   sendJson(res, 200, answer);
               }));

    post(server, "/api/sync/changesets", upload,
         [&ctx, maxBytes](const httplib::Request& req, httplib::Response& res) {
             const std::string account = authenticate(ctx.accounts, req);
             const Json body = parseObjectBody(req);
             const std::string libraryId = libraryIdField(body);
             const std::string nonce = nonceField(body, "nonce");
             const std::string ciphertext = ciphertextField(body, maxBytes, true);
             // The client sends no sequence number for a changeset; it learns the stored one from
             // the seq in this answer.
             const BaseInfo info = ctx.sync.addChangeset(account, libraryId, nonce, ciphertext);
             Json answer = baseInfoJson(info);
             answer["libraryId"] = libraryId;
             sendJson(res, 200, answer);
         });

    server.Get(
        "/api/sync/changesets", guarded([&ctx](const httplib::Request& req, httplib::Response& res) {
            const std::string account = authenticate(ctx.accounts, req);
            const std::string libraryId = libraryIdQuery(req);
            // A bad afterSeq throws while the arguments are being evaluated, before the store is
            // called.
            const ChangesetListing listing = ctx.sync.changesetsAfter(account, libraryId, afterSeqQuery(req));
            Json list = Json::array();
            for (const auto& c : listing.changesets)
                list.push_back(baseInfoJson(c));
            // The list carries metadata only; the ciphertext of each changeset is fetched by id
            // through the next route. resyncRequired is passed on as the store reports it.
            sendJson(res, 200,
                     Json{{"changesets", std::move(list)}, {"resyncRequired", listing.resyncRequired}});
        }));

    server.Get(R"(/api/sync/changesets/([^/]+))",
               guarded([&ctx](const httplib::Request& req, httplib::Response& res) {
                   const std::string account = authenticate(ctx.accounts, req);
                   const auto changeset = ctx.sync.changeset(account, req.matches[1].str());
                   if (!changeset) throw HttpError{404, "变更集不存在"};
                   sendJson(res, 200,
                            Json{{"id", changeset->id},
                                 {"libraryId", changeset->libraryId},
                                 {"seq", changeset->seq},
                                 {"createdAt", changeset->createdAt},
                                 {"sizeBytes", changeset->sizeBytes},
                                 {"nonce", changeset->nonce},
                                 {"ciphertextBase64", base64::encode(changeset->ciphertext)}});
               }));

    // Must be registered before the media pattern below. httplib tries routes in registration
    // order, and that pattern would take "hashes" for a file hash and answer 400.
    server.Get("/api/sync/media/hashes", guarded([&ctx](const httplib::Request& req, httplib::Response& res) {
                   const std::string account = authenticate(ctx.accounts, req);
                   sendJson(res, 200, Json{{"hashes", ctx.sync.mediaHashes(account, libraryIdQuery(req))}});
               }));

    server.Get(R"(/api/sync/media/([^/]+))",
               guarded([&ctx](const httplib::Request& req, httplib::Response& res) {
                   const std::string account = authenticate(ctx.accounts, req);
                   const std::string hash = req.matches[1].str();
                   // Only the 64-character lowercase form is accepted, the same as on upload, so
                   // one file can't be asked for under two spellings.
                   if (!isLowerHex(hash, 64)) throw HttpError{400, "hash 必须是 64 位小写十六进制"};
                   const auto media = ctx.sync.media(account, libraryIdQuery(req), hash);
                   if (!media) throw HttpError{404, "媒体文件不存在"};
                   // The store keeps the hash as the item's id, so it goes back out under the name
                   // the client used.
                   sendJson(res, 200,
                            Json{{"hash", media->id},
                                 {"libraryId", media->libraryId},
                                 {"sizeBytes", media->sizeBytes},
                                 {"nonce", media->nonce},
                                 {"ciphertextBase64", base64::encode(media->ciphertext)}});
               }));

    post(server, "/api/sync/media", upload,
         [&ctx, maxBytes](const httplib::Request& req, httplib::Response& res) {
             const std::string account = authenticate(ctx.accounts, req);
             const Json body = parseObjectBody(req);
             const std::string libraryId = libraryIdField(body);
             const std::string hash = requireText(body, "hash");
             if (!isLowerHex(hash, 64)) throw HttpError{400, "hash 必须是 64 位小写十六进制"};
             const std::string nonce = nonceField(body, "nonce");
             // Here sizeBytes is optional, unlike for bases and changesets, but it must match if
             // given.
             const std::string ciphertext = ciphertextField(body, maxBytes, false);
             ctx.sync.putMedia(account, libraryId, hash, nonce, ciphertext);
             // The size reported is that of the decoded ciphertext, not of the base64 text or the
             // client's own figure.
             sendJson(res, 200,
                      Json{{"hash", hash}, {"sizeBytes", static_cast<std::int64_t>(ciphertext.size())}});
         });

    // The body is a single short field, so this route takes the small limit instead of the upload
    // policy.
    post(server, "/api/sync/salt", {kSmallBodyBytes},
         [&ctx](const httplib::Request& req, httplib::Response& res) {
             const std::string account = authenticate(ctx.accounts, req);
             const Json body = parseObjectBody(req);
             const std::string salt = requireText(body, "salt");
             const auto bytes = base64::decode(salt);
             if (!bytes || bytes->size() != kSaltBytes) throw HttpError{400, "salt 必须是 16 字节的 base64"};
             // An account keeps the salt it registered first: a different one gives 409. Any other
             // outcome echoes the salt with 200.
             if (ctx.sync.setSalt(account, salt) == SaltOutcome::Conflict)
                 throw HttpError{409, "该账号已登记了另一个 salt"};
             sendJson(res, 200, Json{{"salt", salt}});
         });
}

} // namespace brimvale::service
