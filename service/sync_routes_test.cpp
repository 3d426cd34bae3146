// SPDX-License-Identifier: MIT
#include "service/testing/json_call.h"
#include "service/testing/service_process.h"
#include "support/base64.h"
#include "support/http_client.h"

#include <gtest/gtest.h>

#include <mutex>
#include <set>
#include <thread>

namespace brimvale::service {
namespace {

using json::Json;
using testing::JsonAnswer;
using testing::jsonCall;
using testing::ServiceProcess;

// Drives a running service over HTTP and checks the sync and backup routes by their status codes
// and JSON answers. The fixture starts the service and registers two accounts, so a test can
// compare what each account's token reaches. Its helpers build uploads from fill characters, which
// lets a test recompute the expected ciphertext instead of keeping it. Most checks write through
// the sync routes and then read back, since sequence numbers, pruning and refusals show only in
// later answers.
std::string bytesB64(size_t n, char fill) {
    return base64::encode(std::string(n, fill));
}

// Decoded lengths are 12 and 16 bytes; the malformed cases below send 8 and 15 instead and expect
// a 400.
const std::string kNonce = bytesB64(12, 'n');
const std::string kSalt = bytesB64(16, 's');

// Member order matters: members are initialised in declaration order, and registering alice and
// bob needs the URL of a service that already runs. Googletest builds a new fixture for each test,
// so both accounts start without libraries. The upload limit of 4096 bytes leaves room for the
// small uploads and lets 5000 bytes exceed it.
class SyncRoutes : public ::testing::Test {
  protected:
    ServiceProcess service{{"--max-upload-bytes", "4096"}};
    std::string alice = registerAccount("alice@example.com");
    std::string bob = registerAccount("bob@example.com");

    // Uses EXPECT rather than ASSERT because googletest's fatal assertions work only in functions
    // returning void. A failed registration thus goes on with whatever token the answer held, or
    // an empty one.
    std::string registerAccount(const std::string& email) {
        auto answer = jsonCall(service.url(), "POST", "/api/auth/register",
                               Json{{"email", email}, {"password", "Correct-Horse-9"}});
        EXPECT_EQ(answer.status, 201) << answer.text;
        return answer.body.value("access_token", "");
    }

    JsonAnswer get(const std::string& path, const std::string& token) {
        return jsonCall(service.url(), "GET", path, std::nullopt, token);
    }
    JsonAnswer post(const std::string& path, const Json& body, const std::string& token) {
        return jsonCall(service.url(), "POST", path, body, token);
    }

    // sizeBytes counts the raw bytes, not the base64 text: a size of 40 is sent as 56 characters
    // of base64 but declared as 40.
    static Json upload(const std::string& libraryId, size_t size, char fill) {
        return Json{{"libraryId", libraryId},
                    {"nonce", kNonce},
                    {"ciphertextBase64", bytesB64(size, fill)},
                    {"sizeBytes", size}};
    }

    JsonAnswer postChangeset(const std::string& token, const std::string& lib, char fill = 'c') {
        return post("/api/sync/changesets", upload(lib, 40, fill), token);
    }
    // Sends one complete wrap, key and nonce together, because a key without its nonce is refused.
    // It leaves out coversSeq, so the base is accepted whatever the library's latest number is.
    JsonAnswer postBase(const std::string& token, const std::string& lib, char fill = 'b') {
        Json body = upload(lib, 64, fill);
        body["wrappedMKBase64"] = bytesB64(48, 'w');
        body["wrappedMKNonceBase64"] = kNonce;
        return post("/api/sync/base", body, token);
    }

    // Fits only listings that need no resync, as it expects that flag to be false. The order is
    // kept as answered, so comparing the result also checks that numbers ascend.
    std::vector<std::int64_t> listedSeqs(const std::string& token, const std::string& lib, int afterSeq) {
        auto answer =
            get("/api/sync/changesets?libraryId=" + lib + "&afterSeq=" + std::to_string(afterSeq), token);
        EXPECT_EQ(answer.status, 200) << answer.text;
        EXPECT_FALSE(answer.body["resyncRequired"].get<bool>());
        std::vector<std::int64_t> seqs;
        for (const auto& c : answer.body["changesets"])
            seqs.push_back(c["seq"].get<std::int64_t>());
        return seqs;
    }
};

TEST_F(SyncRoutes, BasesAndChangesetsShareOneGrowingSequence) {
    auto empty = get("/api/sync/state?libraryId=lib-1", alice);
    ASSERT_EQ(empty.status, 200) << empty.text;
    EXPECT_TRUE(empty.body["base"].is_null());
    EXPECT_EQ(empty.body["latestSeq"], 0);
    EXPECT_EQ(empty.body["libraryId"], "lib-1");

    ASSERT_EQ(postChangeset(alice, "lib-1").status, 200);
    ASSERT_EQ(postChangeset(alice, "lib-1").status, 200);
    EXPECT_EQ(listedSeqs(alice, "lib-1", 0), (std::vector<std::int64_t>{1, 2}));
    EXPECT_EQ(listedSeqs(alice, "lib-1", 1), (std::vector<std::int64_t>{2}));

    // The two changesets took 1 and 2, so the base takes 3 and becomes both the current base and
    // the latest sequence number.
    auto base = postBase(alice, "lib-1");
    ASSERT_EQ(base.status, 200) << base.text;
    const std::string baseId = base.body["id"];
    EXPECT_EQ(base.body["seq"], 3);

    auto state = get("/api/sync/state?libraryId=lib-1", alice);
    EXPECT_EQ(state.body["base"]["id"], baseId);
    EXPECT_EQ(state.body["base"]["seq"], 3);
    EXPECT_EQ(state.body["latestSeq"], 3);

    auto stored = get("/api/sync/base/" + baseId, alice);
    ASSERT_EQ(stored.status, 200);
    EXPECT_EQ(stored.body["ciphertextBase64"], bytesB64(64, 'b'));
    EXPECT_EQ(stored.body["nonce"], kNonce);
    EXPECT_EQ(stored.body["libraryId"], "lib-1");
    EXPECT_EQ(stored.body["wrappedMKBase64"], bytesB64(48, 'w'));
    EXPECT_EQ(stored.body["wrappedMKNonceBase64"], kNonce);
    EXPECT_FALSE(stored.body.contains("wrappedMKPwdBase64")); // not sent, so not answered

    auto latest = postChangeset(alice, "lib-1", 'z');
    EXPECT_EQ(latest.body["seq"], 4);
    EXPECT_EQ(listedSeqs(alice, "lib-1", 3), (std::vector<std::int64_t>{4}));
    auto fetched = get("/api/sync/changesets/" + latest.body["id"].get<std::string>(), alice);
    EXPECT_EQ(fetched.body["ciphertextBase64"], bytesB64(40, 'z'));
    EXPECT_EQ(fetched.body["seq"], 4);
    EXPECT_EQ(fetched.body["nonce"], kNonce);

    // Without libraryId the state is the account's library.
    auto accountState = get("/api/sync/state", alice);
    EXPECT_EQ(accountState.body["libraryId"], "lib-1");
    EXPECT_EQ(accountState.body["base"]["id"], baseId);

    // Sequences are per library.
    EXPECT_EQ(postChangeset(alice, "lib-2").body["seq"], 1);
}

// With changesets 1 and 2 stored, a base covering only 1 would hide changeset 2, hence the 409.
// The base covering 2 then gets number 3, which also shows that the refused attempt used up no
// number.
TEST_F(SyncRoutes, ABaseMustCoverTheLatestSequenceItNames) {
    postChangeset(alice, "lib-1");
    postChangeset(alice, "lib-1");
    Json stale = upload("lib-1", 64, 'b');
    stale["coversSeq"] = 1;
    auto refused = post("/api/sync/base", stale, alice);
    EXPECT_EQ(refused.status, 409) << refused.text;
    EXPECT_TRUE(get("/api/sync/state?libraryId=lib-1", alice).body["base"].is_null());

    Json covering = upload("lib-1", 64, 'b');
    covering["coversSeq"] = 2;
    auto stored = post("/api/sync/base", covering, alice);
    EXPECT_EQ(stored.status, 200) << stored.text;
    EXPECT_EQ(stored.body["seq"], 3);
    // Without the field a base is taken as before.
    EXPECT_EQ(postBase(alice, "lib-1").status, 200);
    Json negative = upload("lib-1", 64, 'b');
    negative["coversSeq"] = -1;
    EXPECT_EQ(post("/api/sync/base", negative, alice).status, 400);
}

// Four threads send five uploads each, 20 in all. A number given twice would shrink the set below
// 20, and an answer without a seq would put 0 at its start. Together, size 20, minimum 1 and
// maximum 20 leave no room for a gap. Only 8 of the uploads are bases, too few for pruning to
// begin.
TEST_F(SyncRoutes, ConcurrentUploadsGetDistinctConsecutiveSequenceNumbers) {
    std::vector<std::thread> threads;
    std::mutex mutex;
    std::set<std::int64_t> seqs;
    for (int t = 0; t < 4; ++t)
        threads.emplace_back([&] {
            for (int i = 0; i < 5; ++i) {
                auto answer = (i % 2 ? postBase(alice, "busy") : postChangeset(alice, "busy"));
                // Taken after the request has been answered, so the mutex guards the set without
                // making the uploads wait for one another.
                std::lock_guard lock(mutex);
                seqs.insert(answer.body.value("seq", std::int64_t{0}));
            }
        });
    for (auto& thread : threads)
        thread.join();
    EXPECT_EQ(seqs.size(), 20u);
    EXPECT_EQ(*seqs.begin(), 1);
    EXPECT_EQ(*seqs.rbegin(), 20);
    EXPECT_EQ(get("/api/sync/state?libraryId=busy", alice).body["latestSeq"], 20);
}

// The changeset takes 1, the eleven bases take 2 to 12 and the last changeset takes 13. Ten bases
// are kept, 3 to 12, so the base numbered 2 is dropped.
TEST_F(SyncRoutes, KeepsTenBasesAndDemandsResyncBeforeDroppedChangesets) {
    ASSERT_EQ(postChangeset(alice, "lib").body["seq"], 1);
    std::vector<std::string> baseIds;
    for (int i = 0; i < 11; ++i)
        baseIds.push_back(postBase(alice, "lib").body["id"]);
    ASSERT_EQ(postChangeset(alice, "lib").body["seq"], 13);

    // Changeset 1 predates every kept base, so it is gone.
    auto stale = get("/api/sync/changesets?libraryId=lib&afterSeq=0", alice);
    EXPECT_TRUE(stale.body["resyncRequired"].get<bool>());
    EXPECT_TRUE(stale.body["changesets"].empty());
    // Asking after 1 needs no resync: 1 is the highest changeset dropped, so this caller has
    // missed nothing.
    EXPECT_EQ(listedSeqs(alice, "lib", 1), (std::vector<std::int64_t>{13}));

    auto snapshots = get("/api/backup/library/list", alice);
    ASSERT_EQ(snapshots.body["snapshots"].size(), 10u);
    EXPECT_EQ(snapshots.body["snapshots"][0]["id"], baseIds.back());
    EXPECT_EQ(get("/api/sync/base/" + baseIds.front(), alice).status, 404);
    EXPECT_EQ(get("/api/sync/base/" + baseIds[1], alice).status, 200);
}

// Another account's ids answer 404, just like unknown ones, while lists, salt and state come back
// as if nothing existed.
TEST_F(SyncRoutes, NoAccountReachesAnotherAccountsData) {
    const std::string baseId = postBase(alice, "shared-lib").body["id"];
    const std::string changesetId = postChangeset(alice, "shared-lib").body["id"];
    const std::string hash(64, 'a');
    ASSERT_EQ(post("/api/sync/media",
                   Json{{"libraryId", "shared-lib"},
                        {"hash", hash},
                        {"nonce", kNonce},
                        {"ciphertextBase64", bytesB64(20, 'm')}},
                   alice)
                  .status,
              200);
    ASSERT_EQ(post("/api/sync/salt", Json{{"salt", kSalt}}, alice).status, 200);

    EXPECT_EQ(get("/api/sync/base/" + baseId, bob).status, 404);
    EXPECT_EQ(get("/api/backup/library/" + baseId, bob).status, 404);
    EXPECT_EQ(get("/api/sync/changesets/" + changesetId, bob).status, 404);
    EXPECT_EQ(get("/api/sync/media/" + hash + "?libraryId=shared-lib", bob).status, 404);
    EXPECT_TRUE(get("/api/sync/media/hashes?libraryId=shared-lib", bob).body["hashes"].empty());
    EXPECT_TRUE(get("/api/sync/changesets?libraryId=shared-lib&afterSeq=0", bob).body["changesets"].empty());
    EXPECT_TRUE(get("/api/backup/library/list", bob).body["snapshots"].empty());
    EXPECT_TRUE(get("/api/backup/library/salt", bob).body["salt"].is_null());
    auto bobState = get("/api/sync/state?libraryId=shared-lib", bob);
    EXPECT_TRUE(bobState.body["base"].is_null());
    EXPECT_EQ(bobState.body["latestSeq"], 0);

    // Bob writing under the same library id leaves Alice's library alone.
    ASSERT_EQ(postBase(bob, "shared-lib").status, 200);
    // Alice's base took 1 and her changeset 2. Bob's base counts in his own library row, so her
    // latest number stays 2.
    auto aliceState = get("/api/sync/state?libraryId=shared-lib", alice);
    EXPECT_EQ(aliceState.body["base"]["id"], baseId);
    EXPECT_EQ(aliceState.body["latestSeq"], 2);
}

TEST_F(SyncRoutes, SaltIsSetOnceAndAnotherSaltConflicts) {
    EXPECT_TRUE(get("/api/backup/library/salt", alice).body["salt"].is_null());
    EXPECT_EQ(post("/api/sync/salt", Json{{"salt", kSalt}}, alice).status, 200);
    // Sending the same salt again succeeds, so a client may repeat the request; only a different
    // value gives the 409 below.
    EXPECT_EQ(post("/api/sync/salt", Json{{"salt", kSalt}}, alice).status, 200);
    auto other = post("/api/sync/salt", Json{{"salt", bytesB64(16, 't')}}, alice);
    EXPECT_EQ(other.status, 409);
    EXPECT_FALSE(other.detail().empty());
    EXPECT_EQ(get("/api/backup/library/salt", alice).body["salt"], kSalt);
}

TEST_F(SyncRoutes, MediaIsStoredAndListedByHash) {
    const std::string h1(64, 'b'), h2(64, '1');
    for (const auto& h : {h1, h2})
        ASSERT_EQ(post("/api/sync/media",
                       Json{{"libraryId", "lib"},
                            {"hash", h},
                            {"nonce", kNonce},
                            {"ciphertextBase64", bytesB64(30, h[0])}},
                       alice)
                      .status,
                  200);
    // Hashes come back sorted as text, not in upload order: '1' sorts before 'b', so h2 leads
    // although it was stored second.
    EXPECT_EQ(get("/api/sync/media/hashes?libraryId=lib", alice).body["hashes"], Json::array({h2, h1}));
    auto media = get("/api/sync/media/" + h1 + "?libraryId=lib", alice);
    EXPECT_EQ(media.body["ciphertextBase64"], bytesB64(30, 'b'));
    EXPECT_EQ(media.body["nonce"], kNonce);
    // A well-formed hash that is not stored gives 404, while uppercase hex is rejected as
    // malformed with 400.
    EXPECT_EQ(get("/api/sync/media/" + std::string(64, 'c') + "?libraryId=lib", alice).status, 404);
    EXPECT_EQ(get("/api/sync/media/" + std::string(64, 'B') + "?libraryId=lib", alice).status, 400);
}

TEST_F(SyncRoutes, RefusesMalformedUploadsWithDetail) {
    // Takes the body by value, so each case starts from an untouched copy of the good upload. A
    // null value removes the key, which is how the "missing" cases are made.
    auto with = [](Json body, const char* key, Json value) {
        if (value.is_null())
            body.erase(key);
        else
            body[key] = std::move(value);
        return body;
    };
    const Json good = upload("lib", 40, 'x');
    struct Case {
        const char* what;
        const char* path;
        Json body;
    };
    // Each case breaks a single rule, so a 400 can be traced to it. The bad hash, for instance,
    // still has 64 characters and fails only on its last one, "g". The media case also drops
    // sizeBytes, as the accepted media uploads in these tests carry none.
    const std::vector<Case> cases = {
        {"bad base64", "/api/sync/changesets", with(good, "ciphertextBase64", "not base64!")},
        {"missing nonce", "/api/sync/changesets", with(good, "nonce", nullptr)},
        {"short nonce", "/api/sync/changesets", with(good, "nonce", bytesB64(8, 'n'))},
        {"size mismatch", "/api/sync/changesets", with(good, "sizeBytes", 41)},
        {"missing size", "/api/sync/base", with(good, "sizeBytes", nullptr)},
        {"missing library", "/api/sync/base", with(good, "libraryId", nullptr)},
        {"library with slash", "/api/sync/base", with(good, "libraryId", "a/b")},
        {"half a wrap", "/api/sync/base", with(good, "wrappedMKBase64", bytesB64(48, 'w'))},
        {"over the size limit", "/api/sync/base", upload("lib", 5000, 'o')},
        {"non-hex hash", "/api/sync/media",
         with(with(good, "hash", std::string(63, 'a') + "g"), "sizeBytes", nullptr)},
        {"short salt", "/api/sync/salt", Json{{"salt", bytesB64(15, 's')}}},
        {"salt not text", "/api/sync/salt", Json{{"salt", 16}}},
    };
    for (const auto& c : cases) {
        auto answer = post(c.path, c.body, alice);
        EXPECT_EQ(answer.status, 400) << c.what << ": " << answer.text;
        EXPECT_FALSE(answer.detail().empty()) << c.what;
    }
    // Nothing of the refused uploads was stored.
    EXPECT_EQ(get("/api/sync/state?libraryId=lib", alice).body["latestSeq"], 0);

    // A body far beyond the limit is refused before it is parsed.
    http::Request huge;
    // Built by hand because the body is 3 MiB of spaces, which the JSON helpers cannot send. The
    // expected 413 sets this refusal apart from the 400 given to the 5000-byte upload, whose body
    // is still read as JSON.
    huge.method = "POST";
    huge.url = service.url() + "/api/sync/base";
    huge.headers = {{"Content-Type", "application/json"}, {"Authorization", "Bearer " + alice}};
    huge.body = std::string(3 * 1024 * 1024, ' ');
    const auto response = http::send(huge);
    EXPECT_EQ(response.status, 413);
    EXPECT_NE(response.body.find("detail"), std::string::npos);
}

// The backup routes read the same base under other field names: ciphertextBase64 comes back as
// encryptedBlobBase64 and nonce as nonceBase64. Only the password wrap was sent, so the other wrap
// must be absent rather than null.
TEST_F(SyncRoutes, SnapshotDetailComesFromTheStoredBase) {
    Json body = upload("lib-s", 64, 'q');
    body["wrappedMKPwdBase64"] = bytesB64(48, 'p');
    body["wrappedMKPwdNonceBase64"] = kNonce;
    const std::string id = post("/api/sync/base", body, alice).body["id"];
    auto list = get("/api/backup/library/list", alice);
    ASSERT_EQ(list.body["snapshots"].size(), 1u);
    const Json item = list.body["snapshots"][0];
    EXPECT_EQ(item["id"], id);
    EXPECT_EQ(item["libraryId"], "lib-s");
    EXPECT_EQ(item["sizeBytes"], 64);
    EXPECT_TRUE(item["createdAt"].is_string());

    auto detail = get("/api/backup/library/" + id, alice);
    ASSERT_EQ(detail.status, 200);
    EXPECT_EQ(detail.body["encryptedBlobBase64"], bytesB64(64, 'q'));
    EXPECT_EQ(detail.body["nonceBase64"], kNonce);
    EXPECT_EQ(detail.body["libraryId"], "lib-s");
    EXPECT_EQ(detail.body["wrappedMKPwdBase64"], bytesB64(48, 'p'));
    EXPECT_FALSE(detail.body.contains("wrappedMKBase64"));
}

} // namespace
} // namespace brimvale::service
